// `tessaweave-cli watch` as a user runs it: a real process, real files, a real stop request.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/monitor_test_util.h"
#include "platform/child_process.h"
#include "support/test_support.h"
#include "support/wine.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace tessaweave {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Runs the CLI with its standard output in a file, read line by line as it grows.
class WatchProcess {
 public:
  explicit WatchProcess(const Strings& args)
      : output_(scratch_ / "stdout.txt"), child_(test::binary_dir() / "tessaweave-cli", args, options(output_)) {}
  bool has_line(const std::string& line) {
    return test::wait_until([&] {
      const auto v = lines();
      return std::find(v.begin(), v.end(), line) != v.end();
    });
  }
  // The complete lines written so far.
  Strings lines() const {
    Strings result;
    const std::string text = fs::exists(output_) ? test::read_file(output_) : std::string();
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      result.push_back(std::move(line));
    }
    return result;
  }
  platform::ChildProcess& process() { return child_; }
  // Exit status; -1 when the process did not end normally, -2 when it still ran after a minute.
  int wait_exit() {
    const auto end = child_.wait_for(std::chrono::minutes(1));
    if (!end) return -2;
    return end->code.value_or(-1);
  }

 private:
  static platform::ChildOptions options(const fs::path& output) {
    platform::ChildOptions o;
    o.output = output;
    return o;
  }
  test::TempDir scratch_;
  fs::path output_;
  platform::ChildProcess child_;
};

// The ways a user asks the command to stop.
struct StopWay {
  const char* name;
  bool (*send)(platform::ChildProcess&);
};
const StopWay kStopWays[] = {
#ifdef _WIN32
    {"Ctrl+Break", [](platform::ChildProcess& p) { return p.request_stop(); }},
#else
    {"SIGINT", [](platform::ChildProcess& p) { return ::kill(static_cast<pid_t>(p.id()), SIGINT) == 0; }},
    {"SIGTERM", [](platform::ChildProcess& p) { return p.request_stop(); }},
#endif
};

// The monitor is running once a file written now is reported.
void wait_ready(WatchProcess& watch, const fs::path& folder) {
  for (int i = 0; i < 100; ++i) {
    const fs::path probe = folder / ("probe" + std::to_string(i) + ".png");
    test::write_file(probe, "");
    if (watch.has_line("created " + probe.string())) return;
  }
  FAIL() << "the watch command never reported a file";
}

TEST(WatchCommand, PrintsOneLinePerCallbackAndEndsCleanlyOnSignals) {
  for (const auto& way : kStopWays) {
    SCOPED_TRACE(way.name);
    test::TempDir dir;
    const fs::path folder = dir / "new-folder";
    WatchProcess watch({"watch", folder.string(), "--types", ".png", ".JPG", "--ignore", "*.tmp.png", "--recursive"});
    // The folder does not exist yet: the command creates it.
    ASSERT_TRUE(test::wait_until([&] { return fs::is_directory(folder); }));
    // A folder that exists before the watch: its files are seen from the first write on.
    // (In a folder made later, a file written before the folder's watch exists comes
    // from the scan as created only.)
    fs::create_directory(folder / "sub");
    wait_ready(watch, folder);
    test::write_like_cp((folder / "sub" / "a.jpg").string());
    test::write_file(folder / "x.tmp.png", "x");
    test::write_file(folder / "notes.txt", "x");
    fs::remove(folder / "notes.txt");
    test::write_file(folder / "last.png", "x");
    EXPECT_TRUE(watch.has_line("created " + (folder / "sub" / "a.jpg").string()));
    EXPECT_TRUE(watch.has_line("modified " + (folder / "sub" / "a.jpg").string()));
    EXPECT_TRUE(watch.has_line("deleted " + (folder / "notes.txt").string()));
    EXPECT_TRUE(watch.has_line("created " + (folder / "last.png").string()));
    if (!way.send(watch.process()) && test::running_under_wine()) {
      GTEST_SKIP() << "Wine does not send Ctrl+Break to another process group; the lines were checked";
    }
    EXPECT_EQ(watch.wait_exit(), 0);
    for (const auto& line : watch.lines()) {
      EXPECT_TRUE(line.starts_with("created ") || line.starts_with("modified ") || line.starts_with("deleted "))
          << line;
      EXPECT_EQ(line.find("x.tmp.png"), std::string::npos) << line;
      if (line.find("notes.txt") != std::string::npos) {
        EXPECT_EQ(line, "deleted " + (folder / "notes.txt").string());
      }
    }
  }
}

TEST(WatchCommand, FolderThatCannotBeWatchedFailsWithStatusOne) {
  test::TempDir dir;
  test::write_file(dir / "file", "x");
  WatchProcess watch({"watch", (dir / "file").string()});
  EXPECT_EQ(watch.wait_exit(), 1);
  EXPECT_TRUE(watch.lines().empty());
}

}  // namespace
}  // namespace tessaweave
