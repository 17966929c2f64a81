#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <sys/wait.h>
#include <unistd.h>

#include "app/single_instance_manager.h"
#include "support/test_support.h"

namespace tessaweave {
namespace {

using platform::ProcessState;

std::string lock_content(const SingleInstanceManager& m) { return test::read_file(m.lock_file()); }

// A process id that surely names no process: a child that has already been reaped.
std::uint64_t dead_pid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return static_cast<std::uint64_t>(child);
}

TEST(SingleInstanceManager, LockFileLiesUnderHomeWithTheDefaultName) {
  test::TempDir home;
  SingleInstanceManager m("Tessaweave", home.path());
  EXPECT_EQ(m.lock_file(), home / "AppData/Local/Temp/Tessaweave_single_instance.lock");
  EXPECT_FALSE(m.lock_acquired());
  EXPECT_EQ(m.process_id(), static_cast<std::uint64_t>(getpid()));
  EXPECT_FALSE(std::filesystem::exists(home / "AppData")) << "the constructor touches no file";
  EXPECT_EQ(SingleInstanceManager("Other", home.path()).lock_file().filename(), "Other_single_instance.lock");
}

struct LockCase {
  const char* name;
  std::optional<std::string> content;  // nullopt: no lock file
  ProcessState liveness;               // answer of the query, if asked
  bool expect_acquired;
  bool expect_query;
};

class LockTable : public ::testing::TestWithParam<LockCase> {};

TEST_P(LockTable, DecidesByTrimmedContentAndLiveness) {
  const LockCase& c = GetParam();
  test::TempDir home;
  std::vector<std::uint64_t> asked;
  SingleInstanceManager m("Tessaweave", home.path(), [&](std::uint64_t pid) {
    asked.push_back(pid);
    return c.liveness;
  });
  if (c.content) {
    std::filesystem::create_directories(m.lock_file().parent_path());
    test::write_file(m.lock_file(), *c.content);
  }
  EXPECT_EQ(m.acquire_lock(), c.expect_acquired);
  EXPECT_EQ(m.lock_acquired(), c.expect_acquired);
  EXPECT_EQ(!asked.empty(), c.expect_query);
  if (c.expect_acquired) {
    EXPECT_EQ(lock_content(m), std::to_string(getpid())) << "the id in decimal, no line end";
  } else {
    EXPECT_EQ(lock_content(m), *c.content) << "a refusal leaves the file untouched";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LockTable,
    ::testing::Values(LockCase{"no_file", std::nullopt, ProcessState::exists, true, false},
                      LockCase{"padded_live_id", " 1234\n", ProcessState::exists, false, true},
                      LockCase{"padded_dead_id", " 1234\n", ProcessState::absent, true, true},
                      LockCase{"empty", "", ProcessState::exists, true, false},
                      LockCase{"letters", "abc", ProcessState::exists, true, false},
                      LockCase{"negative", "-5", ProcessState::exists, true, false},
                      LockCase{"two_groups", "12 34", ProcessState::exists, true, false},
                      LockCase{"query_unavailable", "1234", ProcessState::unknown, false, true},
                      LockCase{"invalid_utf8_bytes", "\xff\xfe", ProcessState::exists, true, false},
                      // Left by an earlier process that had our id: never asked.
                      LockCase{"own_id", std::to_string(getpid()), ProcessState::exists, true, false}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(SingleInstanceManager, RealLivenessQueryTable) {
  using std::chrono::hours;
  struct Case {
    std::string content;
    hours age;  // how long ago the lock file was written
    bool acquired;
  };
  const std::vector<Case> cases = {
      {std::to_string(getppid()), hours(0), false},  // a live process, older than the lock
      {std::to_string(getpid()), hours(0), true},    // our own id, left by a process before us
      {"1", hours(0), false},                        // init, run by another user: EPERM still means alive
      {std::to_string(dead_pid()), hours(0), true},  // ended
      {"99999999999999999999999", hours(0), true},   // beyond any process id
      // Written before the reboot (or long before): the id now names a younger process.
      {std::to_string(getppid()), hours(24 * 365 * 20), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content + " written " + std::to_string(c.age.count()) + " h ago");
    test::TempDir home;
    SingleInstanceManager m("Tessaweave", home.path());
    std::filesystem::create_directories(m.lock_file().parent_path());
    test::write_file(m.lock_file(), c.content);
    std::filesystem::last_write_time(m.lock_file(), std::filesystem::file_time_type::clock::now() - c.age);
    EXPECT_EQ(m.acquire_lock(), c.acquired);
  }
}

// Starts at the same moment let exactly one through, round after round; the holder keeps
// it until every other start has been refused.
TEST(SingleInstanceManager, SimultaneousStartsLetExactlyOneThrough) {
  constexpr int kStarts = 6;
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test::TempDir home;
    int go[2], done[2], results[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    ASSERT_EQ(::pipe(results), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kStarts; ++i) {
      const pid_t child = fork();
      if (child == 0) {
        ::close(go[1]);
        ::close(done[1]);
        ::close(results[0]);
        char byte;
        [[maybe_unused]] auto n = ::read(go[0], &byte, 1);  // all start together
        SingleInstanceManager m("Tessaweave", home.path());
        const char answer = m.acquire_lock() ? 'y' : 'n';
        n = ::write(results[1], &answer, 1);
        n = ::read(done[0], &byte, 1);  // hold it until everyone has tried
        _exit(0);
      }
      children.push_back(child);
    }
    ::close(go[0]);
    ::close(done[0]);
    ::close(results[1]);
    ::close(go[1]);  // the end of the pipe wakes every child at once
    std::string answers;
    char answer;
    while (answers.size() < kStarts && ::read(results[0], &answer, 1) == 1) answers += answer;
    ::close(done[1]);
    ::close(results[0]);
    for (pid_t child : children) waitpid(child, nullptr, 0);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), 'y'), 1) << answers;
  }
}

TEST(SingleInstanceManager, UnwritableFolderRefusesWithoutThrowing) {
  if (geteuid() == 0) {
    // root writes anywhere; a file in place of the folder makes creating it fail instead.
    test::TempDir home;
    std::filesystem::create_directories(home / "AppData/Local");
    test::write_file(home / "AppData/Local/Temp", "a file, not a folder");
    SingleInstanceManager m("Tessaweave", home.path());
    EXPECT_FALSE(m.acquire_lock());
    return;
  }
  test::TempDir home;
  std::filesystem::permissions(home.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  SingleInstanceManager m("Tessaweave", home.path());
  EXPECT_FALSE(m.acquire_lock());
}

TEST(SingleInstanceManager, ReleaseDeletesWhateverTheFileHoldsAndNeverThrows) {
  test::TempDir home;
  SingleInstanceManager m("Tessaweave", home.path());
  m.release_lock();  // nothing there: no error
  ASSERT_TRUE(m.acquire_lock());
  test::write_file(m.lock_file(), "999");  // another id: deleted all the same
  m.release_lock();
  EXPECT_FALSE(std::filesystem::exists(m.lock_file()));
  EXPECT_FALSE(m.lock_acquired());
}

}  // namespace
}  // namespace tessaweave
