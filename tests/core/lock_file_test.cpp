// One watcher per folder across processes and accounts: the lock file inside the watched
// folder, found through every path to it, taken by one holder at a time and freed by its
// end, however it ends.
#include "core/lock_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/child_process.h"
#include "platform/process_liveness.h"
#include "support/child_role.h"
#include "support/test_support.h"

namespace tessaweave {
namespace {

using namespace std::chrono_literals;

// A lock file holds the process id, a space and the holder's name; the expected texts below are
// built from this.
const std::string kPid = std::to_string(platform::current_process_id());

// Arguments: watched folder, ready file. Holds the folder's lock until killed.
TW_CHILD_ROLE(hold_watch_lock) {
  WatchFolderLock lock("tessaweave-cli run");
  lock.acquire(arguments.at(0));
  test::write_file(arguments.at(1), "ready");
  for (;;) std::this_thread::sleep_for(1s);
}

#ifndef _WIN32
// Arguments: watched folder, outcome file. Runs as another account with another HOME and
// writes what its try to watch the folder said.
TW_CHILD_ROLE(watch_as_another_account) {
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
    test::write_file(arguments.at(1), "could not change account");
    return 0;
  }
  ::setenv("HOME", "/nonexistent", 1);
  WatchFolderLock lock("tessaweave-cli run");
  try {
    lock.acquire(arguments.at(0));
    test::write_file(arguments.at(1), "taken");
  } catch (const FolderWatchedError& e) {
    test::write_file(arguments.at(1), std::string("refused: ") + e.what());
  } catch (const std::exception& e) {
    test::write_file(arguments.at(1), std::string("failed: ") + e.what());
  }
  return 0;
}

// The lock lives with the folder, not in a home folder: another account (and so another
// HOME) that watches the same shared folder is refused as a second watcher of one user is.
TEST(WatchFolderLock, AnotherAccountIsRefusedToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another account";
  test::TempDir dir;
  const auto shared = dir / "shared";
  std::filesystem::create_directories(shared);
  // A folder every account may use, as a shared watch folder is.
  for (const auto& p : {dir.path(), shared})
    std::filesystem::permissions(p, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  WatchFolderLock window("the Tessaweave window");
  window.acquire(shared);
  const auto outcome = dir / "outcome";
  auto child = test::start_child_role("watch_as_another_account", {shared.string(), outcome.string()});
  child.wait();
  ASSERT_TRUE(std::filesystem::exists(outcome));
  EXPECT_EQ(test::read_file(outcome), "refused: " + shared.string() +
                                          " is already watched by the Tessaweave window (process " + kPid +
                                          "): stop it there first");

  // Free again, the other account takes it.
  window.release();
  std::filesystem::remove(outcome);
  auto second = test::start_child_role("watch_as_another_account", {shared.string(), outcome.string()});
  second.wait();
  EXPECT_EQ(test::read_file(outcome), "taken");
}
#endif

TEST(WatchFolderLock, OneHolderPerFolderWhateverPathReachesIt) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "photos");
  std::filesystem::create_directories(dir / "other");
  // Where the system makes no links (see try_making_link) the link is left out and the
  // test says so at its end.
  const std::error_code no_link =
      test::try_making_link([&] { std::filesystem::create_directory_symlink(dir / "photos", dir / "link"); });
  const auto second_path = no_link ? dir / "photos" / ".." / "photos" : dir / "link";

  WatchFolderLock window("the Tessaweave window");
  window.acquire(dir / "photos");
  ASSERT_TRUE(window.held());
  const auto file = window.lock_file_for(dir / "photos");
  ASSERT_TRUE(file);
  EXPECT_EQ(test::read_file(*file), kPid + " the Tessaweave window");
  EXPECT_EQ(*file, std::filesystem::canonical(dir / "photos") / ".tessaweave-watch.lock") << "kept in the folder";

  struct Case {
    std::filesystem::path folder;
    bool refused;
  };
  for (const auto& c : {Case{dir / "photos", true}, Case{second_path, true}, Case{dir / "photos/.", true},
                        Case{dir / "other", false}}) {
    SCOPED_TRACE(c.folder.string());
    WatchFolderLock run("tessaweave-cli run");
    if (c.refused) {
      try {
        run.acquire(c.folder);
        ADD_FAILURE() << "a second watcher was let in";
      } catch (const FolderWatchedError& e) {
        EXPECT_EQ(std::string(e.what()), (c.folder.string() + " is already watched by the Tessaweave window (process " +
                                          kPid + "): stop it there first"));
      }
      EXPECT_FALSE(run.held());
    } else {
      EXPECT_NO_THROW(run.acquire(c.folder));
      EXPECT_TRUE(run.held());
    }
  }
  EXPECT_EQ(test::read_file(*file), kPid + " the Tessaweave window") << "a refusal leaves the file alone";

  window.release();
  EXPECT_FALSE(std::filesystem::exists(*file));
  WatchFolderLock run("tessaweave-cli run");
  EXPECT_NO_THROW(run.acquire(second_path));
  EXPECT_EQ(test::read_file(*file), kPid + " tessaweave-cli run");
  if (no_link) GTEST_SKIP() << "the folder reached through a symbolic link was not checked: " << no_link.message();
}

TEST(WatchFolderLock, AHolderThatWasKilledHoldsNothing) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "photos");
  auto child = test::start_child_role("hold_watch_lock", {(dir / "photos").string(), (dir / "ready").string()});
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(dir / "ready"); }, 120s));
  WatchFolderLock mine("the Tessaweave window");
  try {
    mine.acquire(dir / "photos");
    ADD_FAILURE() << "taken while the child holds it";
  } catch (const FolderWatchedError& e) {
    EXPECT_NE(std::string(e.what()).find("tessaweave-cli run (process " + std::to_string(child.id()) + ")"),
              std::string::npos)
        << e.what();
  }
  child.kill();
  child.wait();
  const auto file = mine.lock_file_for(dir / "photos");
  ASSERT_TRUE(file && std::filesystem::exists(*file)) << "the killed holder left its file";
  EXPECT_NO_THROW(mine.acquire(dir / "photos"));
  EXPECT_EQ(test::read_file(*file), kPid + " the Tessaweave window");
}

TEST(WatchFolderLock, AFolderThatCannotBeLookedAtIsAnErrorNotARefusal) {
  test::TempDir dir;
  WatchFolderLock lock("tessaweave-cli run");
  EXPECT_THROW(
      {
        try {
          lock.acquire(dir / "missing");
        } catch (const FolderWatchedError&) {
          ADD_FAILURE() << "not a refusal";
        }
      },
      std::runtime_error);
}

}  // namespace
}  // namespace tessaweave
