// The image subcommands of tessaweave-cli, run as a user would: through the built binary.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "image/image_io.h"
#include "platform/child_process.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tessaweave {
namespace {

namespace fs = std::filesystem;

// What one run left behind. The status is -1 until a real exit code replaces it, so a command that
// timed out can't pass for one that returned 0 or 1.
struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built binary with stdout and stderr sent to two files in dir, then reads both files
// back. Every call in a test uses the same two file names, so the strings in the returned CliRun
// are what remains of a run once the next one starts.
CliRun cli(const test::TempDir& dir, const std::vector<std::string>& args) {
  platform::ChildOptions options;
  options.output = dir / "stdout.txt";
  options.errors = dir / "stderr.txt";
  platform::ChildProcess child(test::binary_dir() / "tessaweave-cli", args, options);
  // Bounded, so that a command blocked on its output fails the test instead of hanging it.
  const auto end = child.wait_for(std::chrono::seconds(60));
  CliRun run;
  // Two things can be absent: end when the 60 seconds ran out, and the code when the process ended
  // without one. Both give -1.
  run.status = end && end->code ? *end->code : -1;
  // The kill has to come before the unbounded wait below, which would otherwise hang on a blocked
  // command. That wait in turn lets the child finish before its files are read.
  if (!end) child.kill();
  child.wait();
  run.out = test::read_file(options.output);
  run.err = test::read_file(options.errors);
  return run;
}

using test::image_fixture;

TEST(ImageCli, InfoPrintsTheFactsAsLinesOrJson) {
  test::TempDir dir;
  const auto size = std::to_string(fs::file_size(image_fixture("photo_640x480.jpg")));
  CliRun r = cli(dir, {"info", image_fixture("photo_640x480.jpg").string(), "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Compared as whole text, so the key order, the lack of spaces and the final newline are all
  // part of what is checked. Parsing the JSON would let changes in them pass.
  EXPECT_EQ(r.out, test::native_text("{\"format\":\"JPEG\",\"mode\":\"RGB\",\"size\":[640,480],\"width\":640,"
                                     "\"height\":480,\"file_size\":" +
                                     size + "}\n"));
  r = cli(dir, {"info", image_fixture("palette_60x40.png").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(test::native_text("format: PNG\nmode: P\nsize: 60x40\n")), std::string::npos) << r.out;
}

// Every corpus file's title is the one exiftool read when the corpus was made: the XMP
// title or the TIFF ImageDescription, behind stray bytes and in TIFF alike.
TEST(ImageCli, MetadataFindsTheTitleExiftoolFinds) {
  test::TempDir dir;
  std::ifstream in(test::fixtures_dir() / "real_world" / "expected.json");
  // Counts the entries that have a title to compare. Entries with a null title are skipped, so
  // without the check after the loop a corpus with no titles would pass having tested nothing.
  int titled = 0;
  for (const auto& c : nlohmann::json::parse(in)) {
    if (c["exiftool_title"].is_null()) continue;
    const std::string file = c["file"];
    SCOPED_TRACE(file);
    ++titled;
    const CliRun r = cli(dir, {"metadata", (test::fixtures_dir() / "real_world" / file).string(), "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Parsing starts at the last opening brace, which skips anything printed before the JSON. This
    // works while the object is flat; with a nested object it would start at the inner one. Output
    // without a brace makes substr throw, which fails the test.
    const auto out = nlohmann::json::parse(r.out.substr(r.out.rfind('{')));
    EXPECT_EQ(out["title"], c["exiftool_title"]) << r.out;
  }
  EXPECT_GE(titled, 5);
  const CliRun r = cli(dir, {"info", (test::fixtures_dir() / "real_world" / "tiff_rgba_lzw.tif").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(test::native_text("format: TIFF\nmode: RGBA\nsize: 24x16\n")), std::string::npos) << r.out;
}

TEST(ImageCli, FailuresExitWithStatusOneAndTheErrorOnStderr) {
  test::TempDir dir;
  CliRun r = cli(dir, {"info", image_fixture("text.png").string(), "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // With a start position of 0, rfind can only match at the very beginning, so nothing may come
  // before the message.
  EXPECT_EQ(r.err.rfind("خطأ في قراءة معلومات الصورة: ", 0), 0u) << r.err;

  r = cli(dir, {"thumbnail", image_fixture("rgba_100x80.png").string(), (dir / "t.jpg").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("خطأ في إنشاء الصورة المصغرة: cannot write mode RGBA as JPEG"), std::string::npos) << r.err;

  // The parent folders don't exist, and the command is expected to fail rather than create them.
  r = cli(dir, {"filter", image_fixture("photo_640x480.jpg").string(), (dir / "no/folder/x.png").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("خطأ في تطبيق الفلتر: "), std::string::npos) << r.err;

  // Bad arguments are refused before anything runs.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"thumbnail", image_fixture("rgb_100x80.png").string(), (dir / "a.png").string(),
                                 "--size", "200"},
        {"icon", (dir / "i.ico").string(), "--color", "1,2"},
        {"watermark", image_fixture("rgb_100x80.png").string(), (dir / "w.png").string(), "x", "--opacity", "2"},
        {"resize", image_fixture("rgb_100x80.png").string(), (dir / "r.png").string(), "10"},
        {"nonsense"}}) {
    // The rows are a size without its second side, a colour with two parts, an opacity of 2, a
    // resize without a height and an unknown subcommand. The wording of the errors is left free;
    // there only has to be some.
    r = cli(dir, args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_FALSE(r.err.empty()) << args[0];
  }
}

TEST(ImageCli, WritingCommandsUseTheOperationsDefaults) {
  test::TempDir dir;
  CliRun r = cli(dir, {"thumbnail", image_fixture("wide_300x100.png").string(), (dir / "t.png").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, test::native_text("تم إنشاء صورة مصغرة: " + (dir / "t.png").string() + "\n"));
  // No --size is given here. The 300x100 source comes out 200 wide, and 100 * 200 / 300 = 66.7
  // rounds to a height of 67.
  EXPECT_EQ(read_header(dir / "t.png").width, 200);
  EXPECT_EQ(read_header(dir / "t.png").height, 67);

  r = cli(dir, {"thumbnail", image_fixture("wide_300x100.png").string(), (dir / "s.png").string(), "--size", "30x30"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_header(dir / "s.png").width, 30);
  // The size is a box to fit into, not the result's exact size: 300 to 30 is a tenth, so the
  // height is 100 / 10 = 10.
  EXPECT_EQ(read_header(dir / "s.png").height, 10);

  r = cli(dir, {"resize", image_fixture("rgb_100x80.png").string(), (dir / "r.png").string(), "200", "200"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_header(dir / "r.png").width, 100);  // kept: never enlarged
  r = cli(dir,
          {"resize", image_fixture("rgb_100x80.png").string(), (dir / "r2.png").string(), "200", "200", "--stretch"});
  EXPECT_EQ(r.status, 0) << r.err;
  // With --stretch both sides are taken as given, so the 100x80 source is enlarged and distorted.
  EXPECT_EQ(read_header(dir / "r2.png").width, 200);
  EXPECT_EQ(read_header(dir / "r2.png").height, 200);

  r = cli(dir, {"icon", (dir / "i.png").string(), "--size", "64x64", "--color", "255,0,0", "--text", "A"});
  EXPECT_EQ(r.status, 0) << r.err;
  const ImageHeader icon = read_header(dir / "i.png");
  // The output is named .png, yet the content must be ICO: read_header goes by the bytes, and the
  // icon command doesn't follow the extension here.
  EXPECT_EQ(icon.format, ImageFormat::ICO);
  EXPECT_EQ(icon.width, 64);

  r = cli(dir, {"watermark", image_fixture("photo_640x480.jpg").string(), (dir / "w.jpg").string(), "© me",
                "--position", "center"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_header(dir / "w.jpg").format, ImageFormat::JPEG);

  r = cli(dir, {"filter", image_fixture("photo_640x480.jpg").string(), (dir / "f.png").string(), "--type", "edge"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, test::native_text("تم تطبيق فلتر edge: " + (dir / "f.png").string() + "\n"));
}

TEST(ImageCli, OutputsMustBeNewOrRegularFiles) {
  test::TempDir dir;
  fs::create_directory(dir / "folder.png");
  const std::string in = image_fixture("rgb_100x80.png").string();
  struct Case {
    std::string out;
    // The words expected right after the path in the error message.
    const char* what;
  };
  std::vector<Case> cases{Case{(dir / "folder.png").string(), "is a folder"}};
#ifndef _WIN32
  // Named pipes in folders and device files are Linux's.
  ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  cases.push_back(Case{(dir / "fifo.png").string(), "is a FIFO"});
  cases.push_back(Case{"/dev/null", "is a device"});
#endif
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"thumbnail", in, c.out},
                                                 {"watermark", in, c.out, "x"},
                                                 {"icon", c.out},
                                                 {"filter", in, c.out},
                                                 {"resize", in, c.out, "10", "10"}}) {
      const CliRun r = cli(dir, args);
      EXPECT_EQ(r.status, 1) << args[0] << " " << c.out;
      EXPECT_NE(r.err.find(c.out + " " + c.what + ": the output must be a new or a regular file"), std::string::npos)
          << args[0] << ": " << r.err;
      EXPECT_EQ(r.out, "") << args[0];
    }
  }
#ifndef _WIN32
  // The refused commands must leave the FIFO in place. Code that wrote a temporary file and
  // renamed it over the path would have turned it into a regular file.
  EXPECT_TRUE(fs::is_fifo(dir / "fifo.png"));
#endif

  // A regular file is replaced, also through a link (where the system makes links, see
  // try_making_link); a new one is made.
  test::write_file(dir / "old.png", "old");
  // Holds an error where the link could not be made. The link case is then left out, and the test
  // reports itself as skipped only after the other names have been checked.
  const std::error_code no_link = test::try_making_link([&] { fs::create_symlink(dir / "old.png", dir / "link.png"); });
  std::vector<const char*> names{"old.png", "new.png"};
  if (!no_link) names.push_back("link.png");
  for (const char* name : names) {
    const CliRun r = cli(dir, {"thumbnail", in, (dir / name).string(), "--size", "10x10"});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    // old.png started as three letters of text, so a readable header 10 wide shows that its
    // content was replaced.
    EXPECT_EQ(read_header(dir / name).width, 10) << name;
  }
  if (no_link) GTEST_SKIP() << "replacing through a symbolic link was not checked: " << no_link.message();
}

TEST(ImageCli, EverySubcommandHasHelp) {
  test::TempDir dir;
  for (const char* sub : {"info", "thumbnail", "watermark", "icon", "filter", "resize"}) {
    const CliRun r = cli(dir, {sub, "--help"});
    EXPECT_EQ(r.status, 0) << sub;
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << sub;
  }
}

}  // namespace
}  // namespace tessaweave
