#include <gtest/gtest.h>
#include <sys/stat.h>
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

INSTANTIATE_TEST_SUITE_P(Cases, LockTable,
                         ::testing::Values(LockCase{"no_file", std::nullopt, ProcessState::exists, true, false},
                                           LockCase{"padded_live_id", " 1234\n", ProcessState::exists, false, true},
                                           LockCase{"padded_dead_id", " 1234\n", ProcessState::absent, true, true},
                                           LockCase{"empty", "", ProcessState::exists, true, false},
                                           LockCase{"letters", "abc", ProcessState::exists, true, false},
                                           LockCase{"negative", "-5", ProcessState::exists, true, false},
                                           LockCase{"two_groups", "12 34", ProcessState::exists, true, false},
                                           LockCase{"query_unavailable", "1234", ProcessState::unknown, false, true},
                                           LockCase{"invalid_utf8_bytes", "\xff\xfe", ProcessState::exists, true,
                                                    false}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(SingleInstanceManager, RealLivenessQueryTable) {
  struct Case {
    std::string content;
    bool acquired;
  };
  const std::vector<Case> cases = {
      {std::to_string(getppid()), false},  // a live process
      {std::to_string(getpid()), false},   // our own id, reused: it exists
      {"1", false},                        // init, run by another user: EPERM still means alive
      {std::to_string(dead_pid()), true},  // ended
      {"99999999999999999999999", true},   // beyond any process id
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    test::TempDir home;
    SingleInstanceManager m("Tessaweave", home.path());
    std::filesystem::create_directories(m.lock_file().parent_path());
    test::write_file(m.lock_file(), c.content);
    EXPECT_EQ(m.acquire_lock(), c.acquired);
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
