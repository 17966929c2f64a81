// The paths in history records and journal entries are not trusted: someone else who can
// write the originals folder (a shared install) must not make a restore read a file of their
// choosing, write over one, or delete one. Crafted records and entries, one a row.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "keeping/edit_history.h"
#include "keeping/interrupted_write_restore.h"
#include "keeping/originals_store.h"
#include "keeping/restore_original.h"
#include "log/logger.h"
#include "platform/file_identity.h"
#include "support/test_support.h"

namespace tessaweave {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

class StoredPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(victim_, "the victim's work");
    test::write_file(secret_, "someone else's bytes");
  }

  // A journal entry as a cut-off write leaves it, for `target`, naming `original`.
  fs::path entry(const fs::path& original, const fs::path& target, bool temporary) {
    nlohmann::json facts{{"original", original.string()}, {"target", fs::weakly_canonical(target).string()}};
    if (temporary) facts["temporary"] = true;
    if (const auto id = platform::identify_file(target)) {
      facts["volume"] = id->volume;
      facts["index"] = id->index;
    }
    fs::create_directories(store_.journal_folder());
    const fs::path path = store_.journal_folder() / fmt::format("1-{}.json", ++entries_);
    test::write_file(path, facts.dump());
    return path;
  }

  test::TempDir dir_;
  fs::path originals_ = dir_ / "originals";
  OriginalsStore store_{originals_};
  fs::path victim_ = dir_ / "victim.png";
  fs::path secret_ = dir_ / "secret.txt";
  int entries_ = 0;
};

TEST_F(StoredPathsTest, AJournalEntryNamingAnythingButTheStoresOwnOriginalIsSetAside) {
  const KeptOriginal others = store_.keep(dir_ / "other.png", bytes_of("another file's original"));
  const fs::path day = others.stored.parent_path();
  // Windows (and Wine) may refuse links to an ordinary user: that row is then left out.
  std::error_code no_links;
  fs::create_symlink(secret_, day / "235959-9.png", no_links);
  struct Case {
    const char* name;
    fs::path original;
    fs::path target;
    bool temporary;
  };
  const std::vector<Case> cases = {
      {"any readable file over any writable one", secret_, victim_, false},
      {"temporary, its target gone: deletes nothing", secret_, dir_ / "gone.png", true},
      {"temporary, beside the copies but not in them", secret_, victim_, true},
      {"another file's kept original", others.stored, victim_, false},
      {"out of a day folder through ..", day / ".." / ".." / "secret.txt", victim_, false},
      {"a link in a day folder", day / "235959-9.png", victim_, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (no_links && c.original.filename() == "235959-9.png") continue;
    const fs::path made = entry(c.original, c.target, c.temporary);
    test::LogCapture log;
    EXPECT_EQ(restore_interrupted_write_backs(originals_), 0u);
    EXPECT_EQ(test::read_file(victim_), "the victim's work");
    EXPECT_EQ(test::read_file(secret_), "someone else's bytes");
    EXPECT_TRUE(fs::exists(others.stored));
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::exists(made.string() + ".refused"));
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find("WARNING") != std::string::npos &&
             l.find("Skipping the journal entry " + made.string()) != std::string::npos;
    })) << testing::PrintToString(lines);
  }
  // A real cut-off write beside them is still restored.
  const OriginalsStore no_days(originals_, 0);
  const KeptOriginal copy = no_days.keep(victim_, bytes_of("the victim's original"));
  entry(copy.stored, victim_, true);
  test::write_file(victim_, "the victim's wo");
  EXPECT_EQ(restore_interrupted_write_backs(originals_), 1u);
  EXPECT_EQ(test::read_file(victim_), "the victim's original");
  EXPECT_FALSE(fs::exists(copy.stored));
}

// The History window's restore: the record names the file and the original; only a
// version the store kept for that file is read, and the file is written only while it
// holds what the record says was written there.
TEST_F(StoredPathsTest, ARestoreReadsOnlyTheStoresOwnOriginalAndWritesOnlyWhatTheRecordWrote) {
  const KeptOriginal mine = store_.keep(victim_, bytes_of("the victim's original"));
  const KeptOriginal others = store_.keep(dir_ / "other.png", bytes_of("another file's original"));
  const std::string written = content_digest(bytes_of("the victim's work"));
  struct Case {
    const char* name;
    fs::path original;
    std::vector<std::string> digests;
    bool restored;
  };
  const std::vector<Case> cases = {
      {"any readable file", secret_, {written}, false},
      {"another file's kept original", others.stored, {written}, false},
      {"through ..", mine.stored.parent_path() / ".." / ".." / "secret.txt", {written}, false},
      {"the file holds something the record never wrote", mine.stored, {content_digest(bytes_of("x"))}, false},
      {"a record without digests", mine.stored, {}, false},
      {"its own original over what it wrote", mine.stored, {written}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(victim_, "the victim's work");
    if (c.restored) {
      EXPECT_NO_THROW(restore_original(store_, victim_, c.original, c.digests));
      EXPECT_EQ(test::read_file(victim_), "the victim's original");
    } else {
      EXPECT_THROW(restore_original(store_, victim_, c.original, c.digests), std::runtime_error);
      EXPECT_EQ(test::read_file(victim_), "the victim's work");
    }
    EXPECT_EQ(test::read_file(secret_), "someone else's bytes");
  }
}

// A kept original's record that names a copy outside its own folder is not listed.
TEST_F(StoredPathsTest, AStoreRecordNamingACopyElsewhereIsSkipped) {
  const KeptOriginal mine = store_.keep(victim_, bytes_of("the victim's original"));
  const fs::path day = mine.stored.parent_path();
  nlohmann::json forged = nlohmann::json::parse(test::read_file(day / (mine.stored.stem().string() + ".json")));
  forged["stored"] = "../../secret.txt";
  test::write_file(day / "000001-1.json", forged.dump());
  test::LogCapture log;
  const auto versions = store_.versions_of(victim_);
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].stored, mine.stored);
  EXPECT_TRUE(log.contains("WARNING", "Skipping the kept original's record " + (day / "000001-1.json").string() +
                                          ": the copy it names is not its own (the store names a copy after its "
                                          "record)"));
  EXPECT_FALSE(store_.kept_version(victim_, day / ".." / ".." / "secret.txt"));
  EXPECT_TRUE(store_.kept_version(victim_, mine.stored));
}

}  // namespace
}  // namespace tessaweave
