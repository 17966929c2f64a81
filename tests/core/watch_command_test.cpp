// `tessaweave-cli watch` as a user runs it: a real process, real files, a real signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "core/monitor_test_util.h"
#include "support/test_support.h"

namespace tessaweave {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Runs the CLI with its stdout on a pipe; a reader thread collects the lines.
class WatchProcess {
 public:
  explicit WatchProcess(const Strings& args) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    const std::string program = (test::binary_dir() / "tessaweave-cli").string();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      FILE* in = fdopen(fd, "r");
      char* line = nullptr;
      size_t cap = 0;
      ssize_t n;
      while ((n = getline(&line, &cap, in)) > 0) lines_.add(std::string(line, static_cast<size_t>(n) - 1));
      free(line);
      fclose(in);
    });
  }
  ~WatchProcess() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      wait_exit();
    }
    if (reader_.joinable()) reader_.join();
  }
  bool has_line(const std::string& line) {
    return lines_.wait_for([&](const Strings& v) { return std::find(v.begin(), v.end(), line) != v.end(); });
  }
  Strings lines() const { return lines_.items(); }
  void signal(int sig) { kill(pid_, sig); }
  // Exit status, or -1 when the process did not end normally.
  int wait_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    if (reader_.joinable()) reader_.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  std::thread reader_;
  test::Recorder<std::string> lines_;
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
  for (const int sig : {SIGINT, SIGTERM}) {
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
    watch.signal(sig);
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
