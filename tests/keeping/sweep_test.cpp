// The sweep under a clock set wrong, either way: it takes nothing that the keep period
// would keep on the right clock, and says so once; on a right clock old days still go.
#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "keeping/edit_history.h"
#include "keeping/originals_store.h"
#include "log/logger.h"
#include "support/test_support.h"
#include "support/wine.h"

namespace tessaweave {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using std::chrono::days;

// One edit: its original kept and its record appended, `at` after the test's "true now",
// as a program whose clock said so would have done it.
struct Edit {
  int day;  // relative to the true now
  bool recorded = true;
};

struct Case {
  const char* name;
  std::vector<Edit> edits;  // in the order they happened
  int sweep_day;            // the clock at the sweep, relative to the true now
  std::vector<bool> kept;   // per edit: its original and record still there
  const char* warning;      // the start of the one warning, or nullptr for none
};

TEST(OriginalsSweep, AClockSetWrongTakesNothingTheRightOneWouldKeep) {
  if (test::running_under_wine())
    GTEST_SKIP() << "the history's sweep renames over its open file, which Wine 8 cannot do";
  const Clock::time_point now = Clock::now();
  const std::vector<Case> cases = {
      {"a 31-day-old day folder goes, as on any day", {{-31}, {-1}, {0}}, 0, {false, true, true}, nullptr},
      // What the keep period keeps counted from the newest record stays; the day 40 days
      // back goes, as it would on the right clock.
      {"the clock 400 days ahead", {{-40}, {-5}, {-1}}, 400, {false, true, true}, "The clock says "},
      // From the newest record on, what the keep period keeps stays; older still goes.
      {"the first run after two idle months", {{-100}, {-60}}, 0, {false, true}, "The clock says "},
      {"the clock behind at the sweep", {{-40}, {-1}}, -9000, {true, true}, nullptr},
      // Edits made while the clock said 2002, after and before edits on the right clock.
      {"a dead clock battery put right", {{-2}, {-9000}, {-8999}, {0}}, 0, {true, true, true, true}, nullptr},
      {"every day folder at once, no history", {{-40, false}, {-35, false}}, 0, {true, true}, "Not removing old"},
      {"expiry without a history", {{-40, false}, {-1, false}}, 0, {false, true}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path folder = dir / "originals";
    const OriginalsStore store(folder, 30);
    const EditHistory history(folder);
    std::vector<KeptOriginal> kept;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < c.edits.size(); ++i) {
      const Clock::time_point at = now + days(c.edits[i].day);
      const fs::path photo = dir / fmt::format("photo-{}.png", i);
      kept.push_back(store.keep(photo, std::vector<std::uint8_t>{1, 2, 3}, at));
      EditRecord r;
      r.started = at - std::chrono::seconds(2);
      r.ended = at;
      r.id = EditRecord::new_id(r.started);
      r.file = photo;
      r.outcome = EditOutcome::saved;
      r.original = kept.back().stored;
      ids.push_back(r.id);
      if (c.edits[i].recorded) history.append(r);
    }

    test::LogCapture log;
    store.sweep(now + days(c.sweep_day));
    std::vector<std::string> left;
    for (const StoredRecord& s : history.read().records) left.push_back(s.record.id);
    for (std::size_t i = 0; i < c.edits.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(fs::exists(kept[i].stored), c.kept[i]);
      if (c.edits[i].recorded) {
        EXPECT_EQ(std::find(left.begin(), left.end(), ids[i]) != left.end(), c.kept[i]);
      }
    }
    std::size_t warnings = 0;
    for (const std::string& line : log.lines()) {
      if (line.find("WARNING") != std::string::npos) ++warnings;
    }
    EXPECT_EQ(warnings, c.warning ? 1u : 0u) << testing::PrintToString(log.lines());
    if (c.warning) {
      const auto lines = log.lines();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(c.warning) != std::string::npos;
      })) << testing::PrintToString(lines);
    }
  }
}

// The journal's temporary copies (a keep period of 0 days) that no entry names are removed
// once they are older than a day; a young one may belong to a write that is beginning.
TEST(OriginalsSweep, RemovesOrphanJournalCopiesOnceTheyAreOld) {
  test::TempDir dir;
  const OriginalsStore store(dir / "originals", 0);
  const Clock::time_point now = Clock::now();
  const KeptOriginal orphan = store.keep(dir / "a.png", std::vector<std::uint8_t>{1});
  const KeptOriginal named = store.keep(dir / "b.png", std::vector<std::uint8_t>{2});
  test::write_file(dir / "b.png", "b");
  const JournalEntry entry = store.begin_write(named, std::vector<std::uint8_t>{3}, std::nullopt);
  const KeptOriginal young = store.keep(dir / "c.png", std::vector<std::uint8_t>{4});
  const auto two_days_ago = fs::file_time_type::clock::now() - days(2);
  fs::last_write_time(orphan.stored, two_days_ago);
  fs::last_write_time(named.stored, two_days_ago);

  store.sweep(now);
  EXPECT_FALSE(fs::exists(orphan.stored));
  EXPECT_TRUE(fs::exists(named.stored));
  EXPECT_TRUE(fs::exists(young.stored));
  EXPECT_TRUE(fs::exists(entry.path()));
}

// A time no record can hold (out of the clock's range, or no time at all) makes its line a
// damaged one: read skips it with a warning, and the sweep goes on around it.
TEST(OriginalsSweep, ARecordWithAnImpossibleTimeIsSkippedAndTheRestGoesOn) {
  if (test::running_under_wine())
    GTEST_SKIP() << "the history's sweep renames over its open file, which Wine 8 cannot do";
  const std::vector<std::string> times = {
      "9999-12-31T23:59:59.999Z", "2263-01-01T00:00:00.000Z", "1600-01-01T00:00:00.000Z",
      "2026-02-30T00:00:00.000Z", "2026-12-16T24:00:00.000Z", "2026-12-16T00:00:00.-12Z",
      "-026-12-16T00:00:00.000Z", " 2026-12-16T00:00:0.000Z", "2026-12-16T00:00:00.000+",
  };
  const Clock::time_point now = Clock::now();
  for (const std::string& time : times) {
    SCOPED_TRACE(time);
    test::TempDir dir;
    const OriginalsStore store(dir / "originals", 30);
    const EditHistory history(dir / "originals");
    EditRecord good;
    good.started = good.ended = now;
    good.id = EditRecord::new_id(now);
    good.file = dir / "good.png";
    good.outcome = EditOutcome::saved;
    history.append(good);
    nlohmann::ordered_json bad = record_to_json(good);
    bad["id"] = "bad";
    bad["ended"] = time;
    std::ofstream(history.file(), std::ios::binary | std::ios::app) << bad.dump() << "\n";
    store.keep(dir / "good.png", std::vector<std::uint8_t>{1}, now);

    test::LogCapture log;
    const HistoryRead read = history.read();
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0].record.id, good.id);
    EXPECT_EQ(read.skipped, 1u);
    EXPECT_TRUE(log.contains(
        "WARNING", fmt::format("Skipping damaged line 2 of {}: \"{}\" is not a time", history.file().string(), time)))
        << testing::PrintToString(log.lines());
    EXPECT_NO_THROW(store.sweep(now));
    EXPECT_EQ(history.read().records.size(), 1u);
  }
}

TEST(OriginalsSweep, AKeptOriginalWithATimeOutOfRangeIsNotListed) {
  test::TempDir dir;
  const OriginalsStore store(dir / "originals", 30);
  const KeptOriginal kept = store.keep(dir / "a.png", std::vector<std::uint8_t>{1});
  const fs::path record = kept.stored.parent_path() / (kept.stored.stem().string() + ".json");
  for (const std::int64_t us : {std::int64_t{-1}, std::int64_t{9'000'000'000'000'000'000}}) {
    nlohmann::json facts = nlohmann::json::parse(test::read_file(record));
    facts["kept_at_us"] = us;
    test::write_file(record, facts.dump());
    EXPECT_TRUE(store.versions_of(dir / "a.png").empty()) << us;
    EXPECT_FALSE(store.kept_version(dir / "a.png", kept.stored)) << us;
  }
}

}  // namespace
}  // namespace tessaweave
