// base/'s durable replace on real folders: the new content in place and nothing else left
// beside it, a failed replace that keeps the old file, and saves of one file at once.
#include "base/file_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/path_text.h"
#include "support/test_files.h"

namespace tessaweave {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(utf8_from_path(entry.path().filename()));
  return names;
}

TEST(ReplaceFile, PutsTheNewContentInPlaceAndLeavesNoTemporaryFile) {
  struct Case {
    const char* label;
    std::string before;  // empty: no file yet
    std::string after;
  };
  const std::vector<Case> cases = {
      {"new file", "", "{\"a\": 1}"},
      {"shorter content", std::string(5000, 'o'), "short"},
      {"longer content", "old", std::string(70'000, 'n')},
      {"emptied", "old", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir sandbox;
    const fs::path target = sandbox / "config.json";
    if (!c.before.empty()) replace_file(target, c.before);
    replace_file(target, c.after);
    EXPECT_EQ(read_file(target, 1u << 20), c.after);
    EXPECT_EQ(names_in(sandbox.path()), std::vector<std::string>{"config.json"});
  }
}

TEST(ReplaceFile, AFailedReplaceKeepsWhatWasThereAndCleansUp) {
  test::TempDir sandbox;
  // A folder in the way cannot be renamed over.
  const fs::path blocked = sandbox / "settings.json";
  fs::create_directories(blocked / "inside");
  EXPECT_THROW(replace_file(blocked, "new"), FileError);
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  EXPECT_EQ(names_in(sandbox.path()), std::vector<std::string>{"settings.json"});

  // No folder to write the temporary file in: nothing is made.
  EXPECT_THROW(replace_file(sandbox / "missing" / "a.json", "new"), FileError);
  EXPECT_FALSE(fs::exists(sandbox / "missing"));
}

// Two parts of the program may save the same file at once (the window and a command);
// with a temporary name of their own neither renames the other's file away.
TEST(ReplaceFile, SavesOfOneFileAtOnceAllSucceed) {
  test::TempDir sandbox;
  const fs::path target = sandbox / "secret.json";
  std::atomic<int> failures{0};
  std::vector<std::thread> savers;
  for (int t = 0; t < 4; ++t) {
    savers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        try {
          replace_file(target, std::string(1000, static_cast<char>('a' + t)));
        } catch (const FileError&) {
          ++failures;
        }
      }
    });
  }
  for (auto& s : savers) s.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string content = read_file(target, 1u << 20);
  ASSERT_EQ(content.size(), 1000u);
  EXPECT_EQ(content, std::string(1000, content[0]));
  EXPECT_EQ(names_in(sandbox.path()), std::vector<std::string>{"secret.json"});
}

}  // namespace
}  // namespace tessaweave
