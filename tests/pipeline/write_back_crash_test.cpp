// A real process killed with SIGKILL in the middle of writing a large result over a
// file; the next start puts the kept original back byte for byte.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "pipeline/originals.h"
#include "support/test_support.h"

namespace tessaweave {
namespace {

namespace fs = std::filesystem;

// Reads the child's lines until `wanted` or end of output or `timeout`; true on `wanted`.
bool read_until(int fd, const std::string& wanted, std::string& seen, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (seen.find(wanted + "\n") != std::string::npos) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
}

void make_image(const std::string& spec, const fs::path& path) {
  const std::string command = "convert -seed 7 " + spec + " '" + path.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(WriteBackCrash, AWriteKilledHalfWayIsUndoneAtTheNextStart) {
  test::TempDir dir;
  const fs::path home = dir / "home";
  const fs::path photo = dir / "watch" / "photo.png";
  const fs::path result = dir / "result.png";
  fs::create_directories(photo.parent_path());
  make_image("-size 1200x900 gradient:navy-gold", photo);
  // Noise keeps the re-encoded result large: megabytes, written long after the pause.
  make_image("-size 1600x1200 plasma:fractal", result);
  const std::string original = test::read_file(photo);
  ASSERT_GT(fs::file_size(result), 1u << 20);

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(TW_CRASH_HELPER, TW_CRASH_HELPER, (home / "originals").c_str(), photo.c_str(), result.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string seen;
  const bool paused = read_until(out[0], "paused", seen, std::chrono::seconds(120));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(out[0]);
  ASSERT_TRUE(paused) << seen;
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  // What the kill left: the file cut to the first part of the result, and the entry.
  EXPECT_EQ(fs::file_size(photo), 64u << 10);
  EXPECT_NE(test::read_file(photo), original);
  const fs::path journal = home / "originals" / "journal";
  ASSERT_EQ(std::distance(fs::directory_iterator(journal), fs::directory_iterator()), 1);

  // The next start.
  test::LogCapture log;
  const OriginalsSetup setup = prepare_originals(home);
  EXPECT_EQ(setup.folder, home / "originals");
  EXPECT_TRUE(test::read_file(photo) == original) << "the file differs from its original";
  EXPECT_TRUE(log.contains("WARNING", "Restored " + fs::weakly_canonical(photo).string() +
                                          " from its kept original after an interrupted write-back"));
  EXPECT_TRUE(fs::is_empty(journal));
  // Only the photo itself is in its folder: no temporary file was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(photo.parent_path()), fs::directory_iterator()), 1);
  // A second start finds nothing more to do.
  EXPECT_EQ(restore_interrupted_write_backs(home / "originals"), 0u);
  EXPECT_TRUE(test::read_file(photo) == original);
}

// `tessaweave-cli restore` run while another program is half-way through writing the same
// file: it finds the file claimed, says so and leaves both the file and the originals alone,
// instead of keeping the half-written bytes as an "original" and writing over them.
TEST(WriteBackCrash, ASecondWriterBesideAWriteInProgressLeavesTheFileAlone) {
  test::TempDir dir;
  const fs::path home = dir / "home";
  const fs::path photo = dir / "watch" / "photo.png";
  const fs::path result = dir / "result.png";
  fs::create_directories(photo.parent_path());
  make_image("-size 1200x900 gradient:navy-gold", photo);
  make_image("-size 1600x1200 plasma:fractal", result);
  const std::string original = test::read_file(photo);

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(TW_CRASH_HELPER, TW_CRASH_HELPER, (home / "originals").c_str(), photo.c_str(), result.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string seen;
  const bool paused = read_until(out[0], "paused", seen, std::chrono::seconds(120));

  std::string half_written;
  int restore_status = -1;
  std::string restore_err;
  if (paused) {
    half_written = test::read_file(photo);
    const std::string command = "TESSAWEAVE_HOME='" + home.string() + "' '" +
                                (test::binary_dir() / "tessaweave-cli").string() + "' restore '" + photo.string() +
                                "' >/dev/null 2>'" + (dir / "err").string() + "'";
    const int raw = std::system(command.c_str());
    restore_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    restore_err = test::read_file(dir / "err");
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(out[0]);
  ASSERT_TRUE(paused) << seen;

  EXPECT_EQ(restore_status, 1);
  EXPECT_EQ(restore_err,
            "Error: photo.png changed during the edit: another program is writing it; that program's version is "
            "kept\n");
  EXPECT_TRUE(test::read_file(photo) == half_written) << "the restore wrote over a write in progress";
  // Only the helper's own copy of the true original is kept.
  const std::vector<KeptOriginal> versions = OriginalsStore(home / "originals").versions_of(photo);
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_TRUE(test::read_file(versions[0].stored) == original);
}

}  // namespace
}  // namespace tessaweave
