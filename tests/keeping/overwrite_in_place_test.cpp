// The write-back's file safety on real files: the format table, and the overwrite in
// place that never creates a file and puts the earlier content back when a write fails.
#include "keeping/overwrite_in_place.h"

#include <functional>

#include <gtest/gtest.h>

#include "platform/open_file.h"
#include "support/test_support.h"
#include "support/wine.h"
#include "platform/file_replace.h"

namespace tessaweave {
namespace {

using test::TempDir;

TEST(OverwriteInPlace, ReplacesContentAndNeverCreatesOrDamages) {
  TempDir dir;
  const auto file = dir / "a.png";
  test::write_file(file, "old content");
  overwrite_in_place(file, {'n', 'e', 'w'});
  EXPECT_EQ(test::read_file(file), "new");

  EXPECT_THROW(overwrite_in_place(dir / "missing.png", {'x'}), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.png"));

#ifndef _WIN32  // a full disk is stood in for by Linux's file-size limit (RLIMIT_FSIZE)
  const OriginalsStore originals(dir / "originals");
  {
    // A write that fails half-way (here: beyond the file-size limit) puts the earlier content back.
    const test::FileSizeLimit limit(4096);
    try {
      overwrite_in_place(file, std::vector<std::uint8_t>(10'000, 'z'));
      ADD_FAILURE() << "the oversized write succeeded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("Cannot write"), std::string::npos) << e.what();
    }
    // With originals kept, the failed write also takes back its journal entry: the file
    // is whole, so the next start has nothing to undo.
    EXPECT_THROW(overwrite_in_place(file, std::vector<std::uint8_t>(10'000, 'z'), std::nullopt, &originals),
                 std::runtime_error);
  }
  EXPECT_EQ(test::read_file(file), "new");
  ASSERT_EQ(originals.versions_of(file).size(), 1u);
  EXPECT_EQ(test::read_file(originals.versions_of(file)[0].stored), "new");
  EXPECT_TRUE(std::filesystem::is_empty(originals.journal_folder()));
#endif
}

// The write-back (and the restore command, which writes through it) never writes through a
// link, nor into a file that has other names elsewhere.
TEST(OverwriteInPlace, RefusesLinksAndFilesWithOtherNames) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path& outside, const std::filesystem::path& in_folder)> make;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"symbolic link", [](const auto& outside, const auto& link) { std::filesystem::create_symlink(outside, link); },
       "link-0.png is a link to another file; it is not written"},
      {"hard link", [](const auto& outside, const auto& link) { std::filesystem::create_hard_link(outside, link); },
       "link-1.png is also reachable under other names (it has 2 hard links); it is not written"},
  };
  TempDir dir;
  TempDir elsewhere;
  const OriginalsStore originals(dir / "originals");
  std::error_code no_link;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto outside = elsewhere / ("master-" + std::to_string(i) + ".png");
    test::write_file(outside, "the master");
    const auto link = dir / ("link-" + std::to_string(i) + ".png");
    if (const auto refused = test::try_making_link([&] { c.make(outside, link); })) {
      no_link = refused;
      continue;
    }
    try {
      overwrite_in_place(link, {'n', 'e', 'w'}, std::nullopt, &originals);
      ADD_FAILURE() << "written through the link";
    } catch (const FileRefusedError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(test::read_file(outside), "the master");
    EXPECT_TRUE(originals.versions_of(link).empty());
  }
  if (no_link) GTEST_SKIP() << "the case with a symbolic link was left out: " << no_link.message();
}

// What a test does at each point of an overwrite (overwrite_pause_for_tests takes no state).
std::function<void(OverwritePoint)> at_point;

// Someone else's change while the overwrite runs is never written over nor kept as the
// original: the file is claimed for the whole overwrite, looked at again just before it is
// cut, and after the last flush the path must still name the file written, holding exactly
// the result. No journal entry is left to put the earlier content over the newer file.
TEST(OverwriteInPlace, AChangeDuringTheOverwriteIsReportedAndTheNewerFileKept) {
  if (test::running_under_wine())
    GTEST_SKIP()
        << "Wine 8 cannot rename over a file that is held open (Windows 10 1709 and later can, with POSIX semantics)";
  namespace fs = std::filesystem;
  struct Case {
    std::string name;
    OverwritePoint at;
    std::function<void(const fs::path&)> change;
    std::string after;    // what the path holds afterwards
    std::string message;  // after "<name> changed during the edit"
  };
  const auto save_in_place = [](const fs::path& p) { test::write_file(p, "the user's save"); };
  const auto rename_over = [](const fs::path& p) {
    test::write_file(p.string() + ".new", "the user's save");
    // As an editor saves: a rename over the file, which the overwrite holds open (on
    // Windows that takes the rename that replaces open files).
    const std::error_code ec = platform::rename_over(p.string() + ".new", p);
    if (ec) throw fs::filesystem_error("cannot rename over", p, ec);
  };
  const std::string kept_as_is = "; the newer file is kept as it is";
  const std::vector<Case> cases = {
      {"saved in place while the original was kept", OverwritePoint::original_kept, save_in_place, "the user's save",
       kept_as_is},
      {"renamed over while the original was kept", OverwritePoint::original_kept, rename_over, "the user's save",
       kept_as_is},
      {"renamed over while the result was written", OverwritePoint::first_part_written, rename_over, "the user's save",
       ": it was replaced while the result was written" + kept_as_is},
      {"written in place by a program that ignores the claim", OverwritePoint::first_part_written, save_in_place,
       "the user's save", ": another program wrote to it at the same time as the result; check the file"},
  };
  overwrite_pause_for_tests = [](OverwritePoint point) {
    if (at_point) at_point(point);
  };
  TempDir dir;
  const OriginalsStore originals(dir / "originals");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto file = dir / ("photo-" + std::to_string(i) + ".png");
    test::write_file(file, "the earlier content");
    at_point = [&](OverwritePoint point) {
      if (point == c.at) c.change(file);
    };
    try {
      overwrite_in_place(file, {'r', 'e', 's', 'u', 'l', 't'}, platform::identify_file(file), &originals);
      ADD_FAILURE() << "the change went unnoticed";
    } catch (const FileChangedError& e) {
      EXPECT_EQ(std::string(e.what()), file.filename().string() + " changed during the edit" + c.message);
    }
    at_point = nullptr;
    EXPECT_EQ(test::read_file(file), c.after);
    EXPECT_TRUE(fs::is_empty(originals.journal_folder()));
    for (const KeptOriginal& kept : originals.versions_of(file))
      EXPECT_EQ(test::read_file(kept.stored), "the earlier content");
  }
  overwrite_pause_for_tests = nullptr;
}

// A second writer of ours (two jobs for one file, the command line beside the window) that
// finds the file claimed leaves it to the first, and keeps no half-written "original".
TEST(OverwriteInPlace, AFileClaimedByAnotherWriterIsLeftToIt) {
  TempDir dir;
  const auto file = dir / "photo.png";
  test::write_file(file, "half written by the first writer");
  std::error_code ec;
  platform::OpenFile first = platform::OpenFile::open_existing(file, ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(first.try_lock(ec));

  const OriginalsStore originals(dir / "originals");
  try {
    overwrite_in_place(file, {'s', 'e', 'c', 'o', 'n', 'd'}, std::nullopt, &originals);
    ADD_FAILURE() << "written while another writer held the file";
  } catch (const FileChangedError& e) {
    EXPECT_EQ(std::string(e.what()),
              "photo.png changed during the edit: another program is writing it; that program's version is kept");
  }
  EXPECT_EQ(test::read_file(file), "half written by the first writer");
  EXPECT_TRUE(originals.versions_of(file).empty());

  // Once the first writer is done, the file can be written again.
  first.close(ec);
  overwrite_in_place(file, {'s', 'e', 'c', 'o', 'n', 'd'}, std::nullopt, &originals);
  EXPECT_EQ(test::read_file(file), "second");
}

}  // namespace
}  // namespace tessaweave
