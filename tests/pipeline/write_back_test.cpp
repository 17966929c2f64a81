// The write-back's file safety on real files: the format table, and the overwrite in
// place that never creates a file and puts the earlier content back when a write fails.
#include "pipeline/write_back.h"

#include <functional>

#include <gtest/gtest.h>

#include "support/test_support.h"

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
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto outside = elsewhere / ("master-" + std::to_string(i) + ".png");
    test::write_file(outside, "the master");
    const auto link = dir / ("link-" + std::to_string(i) + ".png");
    c.make(outside, link);
    try {
      overwrite_in_place(link, {'n', 'e', 'w'}, std::nullopt, &originals);
      ADD_FAILURE() << "written through the link";
    } catch (const FileRefusedError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(test::read_file(outside), "the master");
    EXPECT_TRUE(originals.versions_of(link).empty());
  }
}

TEST(WriteBackFormat, FollowsTheExtensionTable) {
  EXPECT_EQ(write_back_format("a.JPG"), ImageFormat::JPEG);
  EXPECT_EQ(write_back_format("a.jpeg"), ImageFormat::JPEG);
  EXPECT_EQ(write_back_format("a.png"), ImageFormat::PNG);
  EXPECT_EQ(write_back_format("a.Gif"), ImageFormat::GIF);
  EXPECT_EQ(write_back_format("a.bmp"), ImageFormat::BMP);
  EXPECT_EQ(write_back_format("a.webp"), ImageFormat::WEBP);
  EXPECT_EQ(write_back_format("a.ico"), ImageFormat::ICO);
  EXPECT_EQ(write_back_format("a.tiff"), std::nullopt);
  EXPECT_EQ(write_back_format(".png"), std::nullopt);
}

}  // namespace
}  // namespace tessaweave
