#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/single_instance_manager.h"
#include "platform/child_process.h"
#include "platform/process_liveness.h"
#include "support/child_role.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tessaweave {
namespace {

using platform::ProcessState;

std::string lock_content(const SingleInstanceManager& m) { return test::read_file(m.lock_file()); }

using namespace std::chrono_literals;

const std::string kOwnId = std::to_string(platform::current_process_id());

TW_CHILD_ROLE(end_at_once) { return 0; }

TW_CHILD_ROLE(run_forever) {
  for (;;) std::this_thread::sleep_for(1s);
}

// A process id that surely names no process: a child that has already ended.
std::uint64_t dead_pid() {
  auto child = test::start_child_role("end_at_once");
  child.wait();
  return child.id();
}

// Waits until `file` exists, polling often: the children of one round leave together.
void wait_for_file(const std::filesystem::path& file) {
  while (!std::filesystem::exists(file)) std::this_thread::sleep_for(1ms);
}

// Arguments: home folder, go file, done file, answer file. Tries the lock once the go file
// is there, writes "y" or "n", and holds what it got until the done file is there.
TW_CHILD_ROLE(start_together) {
  const std::filesystem::path home = arguments.at(0);
  wait_for_file(arguments.at(1));
  SingleInstanceManager m("Tessaweave", home);
  const bool acquired = m.acquire_lock();
  test::write_file(std::filesystem::path(arguments.at(3)).concat(".part"), acquired ? "y" : "n");
  std::filesystem::rename(std::filesystem::path(arguments.at(3)).concat(".part"), arguments.at(3));
  wait_for_file(arguments.at(2));
  return 0;
}

TEST(SingleInstanceManager, LockFileLiesUnderHomeWithTheDefaultName) {
  test::TempDir home;
  SingleInstanceManager m("Tessaweave", home.path());
  EXPECT_EQ(m.lock_file(), home / "AppData/Local/Temp/Tessaweave_single_instance.lock");
  EXPECT_FALSE(m.lock_acquired());
  EXPECT_EQ(m.process_id(), platform::current_process_id());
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
    EXPECT_EQ(lock_content(m), kOwnId) << "the id in decimal, no line end";
  } else {
    EXPECT_EQ(lock_content(m), *c.content) << "a refusal leaves the file untouched";
    EXPECT_EQ(m.lock_problem(), "") << "another instance is not a problem with the lock";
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
                                                    false},
                                           // Left by an earlier process that had our id: never asked.
                                           LockCase{"own_id", kOwnId, ProcessState::exists, true, false}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(SingleInstanceManager, RealLivenessQueryTable) {
  using std::chrono::hours;
  struct Case {
    std::string content;
    hours age;  // how long ago the lock file was written
    bool acquired;
  };
  auto live = test::start_child_role("run_forever");
  const std::string live_id = std::to_string(live.id());
  std::vector<Case> cases = {
      {live_id, hours(0), false},                    // a live process, older than the lock
      {kOwnId, hours(0), true},                      // our own id, left by a process before us
      {std::to_string(dead_pid()), hours(0), true},  // ended
      {"99999999999999999999999", hours(0), true},   // beyond any process id
      // Written before the reboot (or long before): the id now names a younger process.
      {live_id, hours(24 * 365 * 20), true},
  };
#ifndef _WIN32
  cases.push_back({"1", hours(0), false});  // init, run by another user: EPERM still means alive
#endif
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
    test::TempDir signals;
    std::vector<platform::ChildProcess> children;
    for (int i = 0; i < kStarts; ++i) {
      const auto answer = signals / ("answer" + std::to_string(i));
      children.push_back(test::start_child_role("start_together", {home.path().string(), (signals / "go").string(),
                                                                   (signals / "done").string(), answer.string()}));
    }
    test::write_file(signals / "go", "");  // all start together
    std::string answers;
    ASSERT_TRUE(test::wait_until(
        [&] {
          for (int i = 0; i < kStarts; ++i) {
            if (!std::filesystem::exists(signals / ("answer" + std::to_string(i)))) return false;
          }
          return true;
        },
        120s));
    for (int i = 0; i < kStarts; ++i) answers += test::read_file(signals / ("answer" + std::to_string(i)));
    test::write_file(signals / "done", "");
    for (auto& child : children) EXPECT_TRUE(child.wait().exited_with(0));
    EXPECT_EQ(std::count(answers.begin(), answers.end(), 'y'), 1) << answers;
  }
}

TEST(SingleInstanceManager, UnwritableFolderRefusesWithoutThrowing) {
#ifdef _WIN32
  // Windows has no owner-only folder modes to take away.
  const bool permissions_bind = false;
#else
  const bool permissions_bind = geteuid() != 0;
#endif
  if (!permissions_bind) {
    // root writes anywhere; a file in place of the folder makes creating it fail instead.
    test::TempDir home;
    std::filesystem::create_directories(home / "AppData/Local");
    test::write_file(home / "AppData/Local/Temp", "a file, not a folder");
    SingleInstanceManager m("Tessaweave", home.path());
    EXPECT_FALSE(m.acquire_lock());
    // Said in its own words, not as another instance running.
    EXPECT_NE(m.lock_problem().find("cannot make its single-instance lock"), std::string::npos) << m.lock_problem();
    return;
  }
  test::TempDir home;
  std::filesystem::permissions(home.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  SingleInstanceManager m("Tessaweave", home.path());
  EXPECT_FALSE(m.acquire_lock());
  EXPECT_NE(m.lock_problem().find("cannot make its single-instance lock"), std::string::npos) << m.lock_problem();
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
