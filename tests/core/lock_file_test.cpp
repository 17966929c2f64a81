// One watcher per folder across processes: the lock file per watched folder, found by the
// folder's identity, taken by one holder at a time and freed by its end, however it ends.
#include "core/lock_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

// Arguments: locks folder, watched folder, ready file. Holds the folder's lock until killed.
TW_CHILD_ROLE(hold_watch_lock) {
  WatchFolderLock lock(arguments.at(0), "tessaweave-cli run");
  // The lock comes before the ready file, so a parent that sees the file knows the lock is held.
  // The endless loop keeps the lock object alive, and only a kill ends it.
  lock.acquire(arguments.at(1));
  test::write_file(arguments.at(2), "ready");
  for (;;) std::this_thread::sleep_for(1s);
}

TEST(WatchFolderLock, OneHolderPerFolderWhateverPathReachesIt) {
  test::TempDir dir;
  const auto locks = dir / "locks";
  std::filesystem::create_directories(dir / "photos");
  std::filesystem::create_directories(dir / "other");
  // Where the system makes no links (see try_making_link) the link is left out and the
  // test says so at its end.
  const std::error_code no_link =
      test::try_making_link([&] { std::filesystem::create_directory_symlink(dir / "photos", dir / "link"); });
  // Without a link the second path is still spelled differently but leads to the same folder, so
  // the check of identity against spelling is not lost.
  const auto second_path = no_link ? dir / "photos" / ".." / "photos" : dir / "link";

  WatchFolderLock window(locks, "the Tessaweave window");
  window.acquire(dir / "photos");
  ASSERT_TRUE(window.held());
  const auto file = window.lock_file_for(dir / "photos");
  ASSERT_TRUE(file);
  EXPECT_EQ(test::read_file(*file), kPid + " the Tessaweave window");

  struct Case {
    std::filesystem::path folder;
    bool refused;
  };
  for (const auto& c : {Case{dir / "photos", true}, Case{second_path, true}, Case{dir / "photos/.", true},
                        Case{dir / "other", false}}) {
    SCOPED_TRACE(c.folder.string());
    // Both lock objects live in this process, so the refusal has to work between holders with the
    // same process id, not just between processes.
    WatchFolderLock run(locks, "tessaweave-cli run");
    if (c.refused) {
      try {
        run.acquire(c.folder);
        ADD_FAILURE() << "a second watcher was let in";
      } catch (const FolderWatchedError& e) {
        // The message gives the path as this caller spelled it, while the holder's name and
        // process id are those of the first lock.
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
  // An orderly release removes the file; a killed holder leaves it behind, as the next test shows.
  EXPECT_FALSE(std::filesystem::exists(*file));
  WatchFolderLock run(locks, "tessaweave-cli run");
  EXPECT_NO_THROW(run.acquire(second_path));
  EXPECT_EQ(test::read_file(*file), kPid + " tessaweave-cli run");
  if (no_link) GTEST_SKIP() << "the folder reached through a symbolic link was not checked: " << no_link.message();
}

TEST(WatchFolderLock, AHolderThatWasKilledHoldsNothing) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "photos");
  auto child = test::start_child_role("hold_watch_lock",
                                      {(dir / "locks").string(), (dir / "photos").string(), (dir / "ready").string()});
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(dir / "ready"); }, 120s));
  WatchFolderLock mine(dir / "locks", "the Tessaweave window");
  try {
    mine.acquire(dir / "photos");
    ADD_FAILURE() << "taken while the child holds it";
  } catch (const FolderWatchedError& e) {
    // The name and the process id have to be the child's, which shows that they come from the
    // holder and not from the caller that is refused.
    EXPECT_NE(std::string(e.what()).find("tessaweave-cli run (process " + std::to_string(child.id()) + ")"),
              std::string::npos)
        << e.what();
  }
  child.kill();
  // Waiting makes sure the process is really gone, and its hold with it, before the lock is tried
  // again.
  child.wait();
  const auto file = mine.lock_file_for(dir / "photos");
  ASSERT_TRUE(file && std::filesystem::exists(*file)) << "the killed holder left its file";
  // The file alone does not mean the folder is held: acquire() succeeds although it is still
  // there, and puts the new holder's text in place of the old.
  EXPECT_NO_THROW(mine.acquire(dir / "photos"));
  EXPECT_EQ(test::read_file(*file), kPid + " the Tessaweave window");
}

TEST(WatchFolderLock, AFolderThatCannotBeLookedAtIsAnErrorNotARefusal) {
  test::TempDir dir;
  WatchFolderLock lock(dir / "locks", "tessaweave-cli run");
  EXPECT_THROW(
      {
        try {
          // The inner catch turns a refusal into a failure of its own. Without it, EXPECT_THROW
          // would also accept a FolderWatchedError if that type derives from std::runtime_error.
          lock.acquire(dir / "missing");
        } catch (const FolderWatchedError&) {
          ADD_FAILURE() << "not a refusal";
        }
      },
      std::runtime_error);
}

}  // namespace
}  // namespace tessaweave
