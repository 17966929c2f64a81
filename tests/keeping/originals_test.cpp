// Kept originals on real folders: unique flushed copies with their records, the listing
// by file, the day-folder sweep, the keep period from the environment, and the start-up
// restore's handling of journal entries it cannot act on.
#include "keeping/interrupted_write_restore.h"
#include "keeping/originals_store.h"

#include <cstdlib>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "log/logger.h"
#include "platform/environment.h"
#include "keeping/overwrite_in_place.h"
#include "support/test_support.h"

namespace tessaweave {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Clock = std::chrono::system_clock;

using test::bytes_of;

std::vector<fs::path> files_under(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(it->path());
  }
  return out;
}

TEST(OriginalsStore, KeepsEveryVersionUnderItsOwnNameAndListsThemNewestFirst) {
  TempDir dir;
  const OriginalsStore store(dir / "originals");
  const fs::path photo = dir / "watch" / "photo.jpg";
  const Clock::time_point noon = Clock::now();
  // Same file, same second: the second copy must not replace the first.
  const KeptOriginal first = store.keep(photo, bytes_of("first"), noon);
  const KeptOriginal second = store.keep(photo, bytes_of("second!"), noon);
  const KeptOriginal later = store.keep(photo, bytes_of("third"), noon + std::chrono::hours(30));
  store.keep(dir / "watch" / "other.jpg", bytes_of("not this one"), noon);

  EXPECT_NE(first.stored, second.stored);
  EXPECT_EQ(first.stored.parent_path(), dir / "originals" / local_date(noon));
  EXPECT_EQ(later.stored.parent_path(), dir / "originals" / local_date(noon + std::chrono::hours(30)));
  EXPECT_EQ(test::read_file(first.stored), "first");
  EXPECT_EQ(test::read_file(second.stored), "second!");
  // The copy keeps the file's extension, so it can be opened as it is; the rest of its
  // name is short, whatever the file's name (the record holds that).
  EXPECT_EQ(first.stored.extension(), ".jpg");
  EXPECT_LE(first.stored.filename().string().size(), 20u) << first.stored;

  // Found by any spelling of the same file.
  const auto versions = store.versions_of(dir / "watch" / ".." / "watch" / "photo.jpg");
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[0].stored, later.stored);
  EXPECT_EQ(versions[0].size, 5u);
  EXPECT_EQ(versions[0].target, fs::weakly_canonical(photo));
  EXPECT_EQ(std::chrono::time_point_cast<std::chrono::microseconds>(versions[0].kept_at),
            std::chrono::time_point_cast<std::chrono::microseconds>(later.kept_at));
  // Within one second, the later one first.
  EXPECT_EQ(versions[1].stored, second.stored);
  EXPECT_EQ(versions[1].size, 7u);
  EXPECT_EQ(versions[2].stored, first.stored);
  EXPECT_TRUE(store.versions_of(dir / "watch" / "never.jpg").empty());
}

#ifndef _WIN32  // Linux's file-size limit (RLIMIT_FSIZE) stands in for a full disk
// A copy that cannot be finished (here the file-size limit stands in for a full disk)
// throws and leaves neither a partial copy nor a record behind.
TEST(OriginalsStore, AFailedCopyLeavesNothingBehind) {
  TempDir dir;
  const OriginalsStore store(dir / "originals");
  {
    const test::FileSizeLimit limit(4096);
    EXPECT_THROW(store.keep(dir / "big.png", std::vector<std::uint8_t>(10'000, 'b')), std::runtime_error);
  }
  EXPECT_TRUE(files_under(dir / "originals").empty());
  EXPECT_TRUE(store.versions_of(dir / "big.png").empty());
}
#endif

TEST(OriginalsStore, SweepRemovesWholeDayFoldersOlderThanTheKeepPeriod) {
  TempDir dir;
  const Clock::time_point now = Clock::now();
  const auto day = [&](int days_ago) { return local_date(now - std::chrono::days(days_ago)); };
  struct Folder {
    std::string name;
    bool kept;
  };
  const std::vector<Folder> folders = {
      // The folder of 3 days ago still holds originals younger than 3 days.
      {day(0), true},    {day(3), true},      {day(4), false}, {day(40), false},
      {"journal", true}, {"2020-1-01", true}, {"notes", true},
  };
  for (const auto& f : folders) {
    fs::create_directories(dir / "originals" / f.name);
    test::write_file(dir / "originals" / f.name / "a.png", "x");
  }
  test::write_file(dir / "originals" / "2001-01-01", "a file with a day's name");

  OriginalsStore(dir / "originals", 3).sweep(now);
  for (const auto& f : folders) EXPECT_EQ(fs::exists(dir / "originals" / f.name), f.kept) << f.name;
  EXPECT_TRUE(fs::exists(dir / "originals" / "2001-01-01"));

  // 0 days: nothing is kept, and nothing already kept is taken away.
  OriginalsStore(dir / "originals", 0).sweep(now + std::chrono::days(400));
  EXPECT_TRUE(fs::exists(dir / "originals" / day(0)));
  // A store that was never used has nothing to sweep.
  EXPECT_NO_THROW(OriginalsStore(dir / "none", 3).sweep(now));

  const OriginalsStore store(dir / "daily", 3);
  EXPECT_TRUE(store.claim_daily_sweep(now));
  EXPECT_FALSE(OriginalsStore(dir / "daily", 3).claim_daily_sweep(now));
  EXPECT_TRUE(store.claim_daily_sweep(now + std::chrono::days(1)));
}

TEST(KeepOriginalsDays, ComesFromTheEnvironmentWithAWarningForNonsense) {
  struct Case {
    const char* value;  // nullptr: unset
    int days;
    bool warned;
  };
  const std::vector<Case> cases = {
      {nullptr, 30, false}, {"", 30, false},   {"0", 0, false},   {"7", 7, false},  {"365", 365, false},
      {"-3", 30, true},     {"1.5", 30, true}, {"ten", 30, true}, {" 5", 30, true}, {"99999999999", 30, true},
  };
  test::LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    log.clear();
    if (c.value) {
      platform::set_environment_value("TESSAWEAVE_KEEP_ORIGINALS_DAYS", c.value);
    } else {
      platform::set_environment_value("TESSAWEAVE_KEEP_ORIGINALS_DAYS", std::nullopt);
    }
    EXPECT_EQ(keep_originals_days(), c.days);
    const std::string warning = fmt::format(
        "TESSAWEAVE_KEEP_ORIGINALS_DAYS must be a whole number of days from 0 to 36500, not \"{}\"; "
        "keeping originals for 30 days",
        c.value ? c.value : "");
    EXPECT_EQ(log.contains("WARNING", warning), c.warned);
  }
  platform::set_environment_value("TESSAWEAVE_KEEP_ORIGINALS_DAYS", std::nullopt);
}

// The entries the start-up restore cannot use: one cut off while it was written (its
// overwrite never began), one whose kept original was removed. Neither may touch a file
// or stay to be tried again; a good entry beside them is still restored.
TEST(RestoreInterruptedWriteBacks, SkipsEntriesItCannotUseAndRestoresTheRest) {
  TempDir dir;
  const OriginalsStore store(dir / "originals");
  const fs::path good = dir / "good.png";
  const fs::path lost = dir / "lost.png";
  test::write_file(good, "half-writ");
  test::write_file(lost, "the edited version");
  // Entries whose objects are gone are what a process that died mid-write leaves behind.
  const fs::path good_entry =
      store.begin_write(store.keep(good, bytes_of("the whole original")), bytes_of("the new one"), std::nullopt).path();
  const KeptOriginal gone = store.keep(lost, bytes_of("removed by hand"));
  store.begin_write(gone, bytes_of("the edited version, whole"), std::nullopt);
  fs::remove(gone.stored);
  test::write_file(store.journal_folder() / "0-cut.json", "{\"original\": \"/x");

  test::LogCapture log;
  EXPECT_EQ(restore_interrupted_write_backs(dir / "originals"), 1u);
  EXPECT_EQ(test::read_file(good), "the whole original");
  EXPECT_EQ(test::read_file(lost), "the edited version");
  EXPECT_TRUE(log.contains("WARNING", "Restored " + fs::weakly_canonical(good).string() +
                                          " from its kept original after an interrupted write-back"));
  EXPECT_TRUE(log.contains("ERROR", "Cannot restore " + fs::weakly_canonical(lost).string() +
                                        " after an interrupted write-back: its kept original " + gone.stored.string() +
                                        " is gone"));
  EXPECT_TRUE(fs::is_empty(store.journal_folder()));
  EXPECT_FALSE(fs::exists(good_entry));
  // Nothing was left beside the restored file.
  EXPECT_EQ(files_under(dir.path()).size(), 2u + files_under(dir / "originals").size());
}

// A write still going on (its entry object alive, as in a running program) is not undone
// by a restore run meanwhile, say by a second program starting; once it has ended without
// finishing, the next restore does put the original back.
TEST(RestoreInterruptedWriteBacks, LeavesAWriteStillGoingOnAlone) {
  TempDir dir;
  const OriginalsStore store(dir / "originals");
  const fs::path photo = dir / "photo.png";
  test::write_file(photo, "new content, half");
  std::optional<JournalEntry> live =
      store.begin_write(store.keep(photo, bytes_of("the original")), bytes_of("new content, whole"), std::nullopt);

  test::LogCapture log;
  EXPECT_EQ(restore_interrupted_write_backs(dir / "originals"), 0u);
  EXPECT_EQ(test::read_file(photo), "new content, half");
  EXPECT_TRUE(fs::exists(live->path()));
  EXPECT_TRUE(log.contains("INFO", "Journal entry " + live->path().string() +
                                       " belongs to a write still going on; it is left to that program"))
      << testing::PrintToString(log.lines());

  live.reset();
  EXPECT_EQ(restore_interrupted_write_backs(dir / "originals"), 1u);
  EXPECT_EQ(test::read_file(photo), "the original");
  EXPECT_TRUE(fs::is_empty(store.journal_folder()));
}

// A write cut off while the file's drive was not mounted: its entry stays, and however
// old its original grows, the sweep leaves that day alone until the restore has used it.
TEST(RestoreInterruptedWriteBacks, AnOriginalAnEntryNeedsOutlivesTheSweepUntilTheFileIsBack) {
  TempDir dir;
  const Clock::time_point now = Clock::now();
  const Clock::time_point long_ago = now - std::chrono::days(40);
  const OriginalsStore store(dir / "originals", 3);
  const fs::path drive = dir / "drive";
  const fs::path photo = drive / "photo.png";
  fs::create_directories(drive);
  test::write_file(photo, "cut off");
  const KeptOriginal needed = store.keep(photo, bytes_of("the original"), long_ago);
  const KeptOriginal unneeded = store.keep(dir / "other.png", bytes_of("nobody's"), long_ago - std::chrono::days(1));
  // What a write leaves when its process dies (the form every version reads).
  fs::create_directories(store.journal_folder());
  test::write_file(
      store.journal_folder() / "1-1-1.json",
      nlohmann::json{{"original", needed.stored.string()}, {"target", fs::weakly_canonical(photo).string()}}.dump());
  fs::rename(drive, dir / "unmounted");

  test::LogCapture log;
  const std::string waiting = "Cannot restore " + fs::weakly_canonical(photo).string() +
                              " after an interrupted write-back: its folder is not there (a drive not mounted?); "
                              "trying again at the next start";
  EXPECT_EQ(restore_interrupted_write_backs(dir / "originals"), 0u);
  EXPECT_TRUE(log.contains("WARNING", waiting));
  // A drive that stays away is a warning a day, not one at every start.
  log.clear();
  EXPECT_EQ(restore_interrupted_write_backs(dir / "originals"), 0u);
  EXPECT_FALSE(log.contains("WARNING", waiting));
  EXPECT_FALSE(log.contains("ERROR", waiting));
  EXPECT_TRUE(log.contains("INFO", "Still waiting to restore " + fs::weakly_canonical(photo).string() +
                                       " after an interrupted write-back: its folder is not there"));
  store.sweep(now);
  EXPECT_TRUE(fs::exists(needed.stored));
  EXPECT_FALSE(fs::exists(unneeded.stored.parent_path()));

  fs::rename(dir / "unmounted", drive);
  EXPECT_EQ(restore_interrupted_write_backs(dir / "originals"), 1u);
  EXPECT_EQ(test::read_file(photo), "the original");
  EXPECT_TRUE(fs::is_empty(store.journal_folder()));
  store.sweep(now);
  EXPECT_FALSE(fs::exists(needed.stored.parent_path()));
}

// Kept originals are other people's business only when the user makes them so: the
// originals, each day's folder and the journal are the user's alone, also when an earlier
// version made them open.
TEST(OriginalsStore, ItsFoldersAreReadableByTheUserAlone) {
  TempDir dir;
  fs::create_directories(dir / "originals");
  fs::permissions(dir / "originals", fs::perms::all);
  const fs::path photo = dir / "photo.png";
  test::write_file(photo, "before");
  const OriginalsStore store(dir / "originals");
  overwrite_in_place(photo, bytes_of("after"), std::nullopt, &store);
  const auto versions = store.versions_of(photo);
  ASSERT_EQ(versions.size(), 1u);
#ifdef _WIN32
  GTEST_SKIP() << "owner-only modes are Linux's; Windows folders take their access from the profile's";
#endif
  for (const fs::path& folder : {dir / "originals", versions[0].stored.parent_path(), store.journal_folder()}) {
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
  }
}

}  // namespace
}  // namespace tessaweave
