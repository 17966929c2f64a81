// `tessaweave-cli restore` as a user runs it, on a folder a FileMonitor watches: the
// kept original comes back, the replaced version is kept so a second restore undoes the
// first, --list shows both, and the watch sees a change, never a new file.
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/file_io.h"
#include "base/path_text.h"
#include "platform/child_process.h"
#include "core/file_monitor.h"
#include "keeping/originals_store.h"
#include "support/test_support.h"

namespace tessaweave {
namespace {

namespace fs = std::filesystem;

struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
};

class RestoreCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(watch_); }

  CommandRun cli(const std::vector<std::string>& args) {
    platform::ChildOptions options;
    options.environment = {{"TESSAWEAVE_HOME", utf8_from_path(home_)}};
    options.output = dir_ / "out";
    options.errors = dir_ / "err";
    platform::ChildProcess child(test::binary_dir() / "tessaweave-cli", args, options);
    const auto end = child.wait();
    return {end.code.value_or(-1), test::read_text(options.output), test::read_text(options.errors)};
  }

  // Every callback of a monitor on the watch folder that admits every file, as "kind name".
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  FileMonitor::Callback record(const std::string& kind) {
    return [this, kind](const std::string& path) {
      std::lock_guard lock(mutex_);
      events_.push_back(kind + " " + fs::path(path).filename().string());
    };
  }
  bool saw(const std::string& event) {
    return test::wait_until([&] {
      const auto all = events();
      return std::find(all.begin(), all.end(), event) != all.end();
    });
  }

  test::TempDir dir_;
  fs::path home_ = dir_ / "home";
  fs::path watch_ = dir_ / "watch";
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST_F(RestoreCommandTest, PutsTheOriginalBackInPlaceAndCanBeUndone) {
  const fs::path photo = watch_ / "photo.png";
  test::write_file(photo, "the edited picture");
  const OriginalsStore store(home_ / "originals");
  const std::string original = "the original picture, longer";
  store.keep(photo, std::vector<std::uint8_t>(original.begin(), original.end()),
             std::chrono::system_clock::now() - std::chrono::hours(2));

  FileMonitor monitor(watch_, record("created"), record("modified"), record("deleted"));
  auto running = monitor.scoped();
  const CommandRun restored = cli({"restore", utf8_from_path(photo)});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_NE(restored.out.find("Restored " + photo.string() + " from the original kept "), std::string::npos)
      << restored.out;
  EXPECT_EQ(test::read_file(photo), original);
  // Events arrive in order: once the change is seen, a new file would have been seen too.
  EXPECT_TRUE(saw("modified photo.png"));
  for (const auto& e : events()) EXPECT_TRUE(e.starts_with("modified ")) << e;

  const CommandRun list = cli({"restore", "--list", utf8_from_path(photo)});
  EXPECT_EQ(list.status, 0) << list.err;
  const auto first_line_end = list.out.find('\n');
  ASSERT_NE(first_line_end, std::string::npos) << list.out;
  // Newest first: the edited version the restore kept, then the original.
  EXPECT_NE(list.out.substr(0, first_line_end).find("  18 bytes  "), std::string::npos) << list.out;
  EXPECT_NE(list.out.substr(first_line_end).find("  28 bytes  "), std::string::npos) << list.out;
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 2) << list.out;

  const CommandRun undone = cli({"restore", utf8_from_path(photo)});
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(test::read_file(photo), "the edited picture");
  EXPECT_TRUE(fs::is_empty(store.journal_folder()));
  for (const auto& e : events()) EXPECT_TRUE(e.starts_with("modified ")) << e;

  // The way restore does not take: a file renamed into place is first a new file beside it.
  replace_file(photo, "renamed over");
  EXPECT_TRUE(test::wait_until([&] {
    for (const auto& e : events()) {
      if (e.starts_with("created photo.png.") && e.ends_with(".tmp")) return true;
    }
    return false;
  }));
}

TEST_F(RestoreCommandTest, AFileWithoutAKeptOriginalIsAnError) {
  const fs::path photo = watch_ / "never.png";
  test::write_file(photo, "never edited");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"restore", utf8_from_path(photo)},
                                               std::vector<std::string>{"restore", "--list", utf8_from_path(photo)}}) {
    const CommandRun run = cli(args);
    EXPECT_EQ(run.status, 1) << args.size();
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "No kept original of " + photo.string() + " in " + (home_ / "originals").string() + "\n");
  }
  EXPECT_EQ(test::read_file(photo), "never edited");
}

// Names a stored copy cannot be named after: too long to add to, or not UTF-8.
TEST_F(RestoreCommandTest, RestoresFilesWhateverTheirNames) {
  std::vector<std::string> names{std::string(250, 'r')};
#ifndef _WIN32
  names.emplace_back("caf\xe9\xff.png");  // Windows names are always Unicode
#endif
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    const fs::path photo = watch_ / name;
    test::write_file(photo, "edited");
    const std::string original = "the original of " + name;
    OriginalsStore(home_ / "originals")
        .keep(photo, std::vector<std::uint8_t>(original.begin(), original.end()),
              std::chrono::system_clock::now() - std::chrono::hours(1));
    const CommandRun restored = cli({"restore", utf8_from_path(photo)});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(test::read_file(photo), original);
    const CommandRun list = cli({"restore", "--list", utf8_from_path(photo)});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 2) << list.out;
  }
}

// The clock set wrong for one run, either way, as faketime sets it for the real program:
// 400 days ahead for an edit (whose start sweeps the originals), then back in 2002 for a
// restore, then right again for another edit. No kept original is lost on the way.
TEST_F(RestoreCommandTest, AClockSetWrongEitherWayLosesNoKeptOriginal) {
#ifdef _WIN32
  GTEST_SKIP() << "faketime is Linux's";
#else
  if (!fs::exists("/usr/bin/faketime")) GTEST_SKIP() << "faketime is not installed (scripts/install-deps)";
  const fs::path photo = watch_ / "photo.png";
  test::write_file(photo, "the edited picture");
  const std::string original = "the original picture";
  OriginalsStore(home_ / "originals")
      .keep(photo, std::vector<std::uint8_t>(original.begin(), original.end()),
            std::chrono::system_clock::now() - std::chrono::hours(2));
  const auto run = [&](const std::string& clock, const std::vector<std::string>& args) {
    platform::ChildOptions options;
    // No service listens on port 9: an edit fails at once, after its start's sweep.
    options.environment = {{"TESSAWEAVE_HOME", utf8_from_path(home_)},
                           {"TESSAWEAVE_EDIT_URL", "http://127.0.0.1:9/api/v1/image-editor.php"},
                           {"TESSAWEAVE_ACCESS_CODE", std::string(64, 'a')},
                           // faketime's library comes first: the sanitizer build must allow it.
                           {"ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0"}};
    options.output = dir_ / "out";
    options.errors = dir_ / "err";
    std::vector<std::string> all = {"-f", clock, utf8_from_path(test::binary_dir() / "tessaweave-cli")};
    all.insert(all.end(), args.begin(), args.end());
    platform::ChildProcess child("/usr/bin/faketime", all, options);
    const auto end = child.wait();
    return CommandRun{end.code.value_or(-1), test::read_text(options.output), test::read_text(options.errors)};
  };
  const auto versions = [&] {
    const CommandRun list = cli({"restore", "--list", utf8_from_path(photo)});
    return std::count(list.out.begin(), list.out.end(), '\n');
  };
  // A restore yesterday: a record and a second kept version.
  ASSERT_EQ(run("-1d", {"restore", utf8_from_path(photo)}).status, 0);
  ASSERT_EQ(versions(), 2);

  const CommandRun ahead = run("+400d", {"edit", utf8_from_path(photo)});
  EXPECT_EQ(versions(), 2) << ahead.err;
  EXPECT_NE(ahead.err.find("more than 30 days after the newest edit on record"), std::string::npos) << ahead.err;

  // A dead clock battery: the restore keeps a version in a day folder of 2002.
  ASSERT_EQ(run("-9000d", {"restore", utf8_from_path(photo)}).status, 0);
  ASSERT_EQ(versions(), 3);
  const CommandRun right = run("+0d", {"edit", utf8_from_path(photo)});
  EXPECT_EQ(versions(), 3) << right.err;
  EXPECT_EQ(right.err.find("WARNING"), std::string::npos) << right.err;
#endif
}

}  // namespace
}  // namespace tessaweave
