// UTF-8 text <-> paths, with names beyond any ANSI code page, on real files.
#include "base/path_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "support/test_files.h"

namespace tessaweave {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  const char* label;
  std::string name;
};

const std::vector<NameCase> kNames = {
    {"arabic", "\xd9\x85\xd8\xad\xd9\x85\xd8\xaf"},                          // محمد
    {"cjk", "\xe5\x9b\xbe\xe7\x89\x87"},                                     // 图片
    {"emoji", "\xf0\x9f\x96\xbc\xef\xb8\x8f photo"},                         // 🖼️ photo
    {"latin1", "caf\xc3\xa9 r\xc3\xa9sum\xc3\xa9"},                          // café résumé
    {"mixed", "\xd8\xb5\xd9\x88\xd8\xb1\xd8\xa9-\xe5\x86\x99\xe7\x9c\x9f"},  // صورة-写真
};

TEST(PathText, NonAsciiFolderAndFileNamesRoundTripThroughTheFileSystem) {
  test::TempDir sandbox;
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.label);
    const fs::path folder = sandbox.path() / path_from_utf8(c.name);
    ASSERT_TRUE(fs::create_directory(folder));
    const fs::path file = folder / path_from_utf8(c.name + ".png");
    replace_file(file, "pixels");

    // The folder listing gives back exactly the UTF-8 names that made the files.
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(folder)) listed.push_back(utf8_from_path(entry.path().filename()));
    EXPECT_EQ(listed, std::vector<std::string>{c.name + ".png"});
    EXPECT_EQ(utf8_from_path(folder.filename()), c.name);
    EXPECT_EQ(read_file(path_from_utf8(utf8_from_path(file)), 100), "pixels");
  }
}

TEST(PathText, FileErrorsNameThePathInUtf8) {
  test::TempDir sandbox;
  const std::string name = kNames[0].name + ".json";
  try {
    read_file(sandbox.path() / path_from_utf8(name), 100);
    FAIL() << "a missing file was read";
  } catch (const FileError& e) {
    EXPECT_EQ(e.kind(), FileError::Kind::missing);
    EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
  }
}

#ifndef _WIN32
// Linux names are bytes: a name that is not UTF-8 must still reach its file.
TEST(PathText, LinuxKeepsBytesThatAreNotUtf8) {
  const std::string raw = "bad\xff\xfe.jpg";
  EXPECT_EQ(path_from_utf8(raw).native(), raw);
  EXPECT_EQ(utf8_from_path(fs::path(raw)), raw);
}
#endif

}  // namespace
}  // namespace tessaweave
