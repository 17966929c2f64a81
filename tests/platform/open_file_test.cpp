// In-place rewriting on real files, on both systems (the Windows build runs this under Wine).
#include "platform/open_file.h"

#include <string>

#include <gtest/gtest.h>

#include "support/test_files.h"

namespace tessaweave {
namespace {

namespace fs = std::filesystem;

TEST(OpenFile, RewritesAnExistingFileInPlaceAndNeverCreatesOne) {
  test::TempDir dir;
  const fs::path a = dir / "a.png";
  test::write_file(a, "the old content");
  const auto before = platform::identify_file(a);

  std::error_code ec;
  platform::OpenFile file = platform::OpenFile::open_existing(a, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(file.identity(ec), before);
  char buffer[64] = {};
  EXPECT_EQ(file.read_at(4, buffer, sizeof buffer, ec), 11u);
  EXPECT_EQ(std::string(buffer, 11), "old content");
  EXPECT_EQ(file.read_at(15, buffer, sizeof buffer, ec), 0u);
  EXPECT_FALSE(ec);
  file.truncate(0, ec);
  ASSERT_FALSE(ec) << ec.message();
  file.write_at(0, "new", 3, ec);
  ASSERT_FALSE(ec) << ec.message();
  file.flush_to_disk(ec);
  EXPECT_FALSE(ec) << ec.message();
  // Others may read the file while it is open.
  EXPECT_EQ(test::read_file(a), "new");
  file.close(ec);
  EXPECT_FALSE(ec);
  EXPECT_FALSE(file.is_open());
  const auto after = platform::identify_file(a);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->index, before->index);
  EXPECT_EQ(after->size, 3u);

  platform::OpenFile missing = platform::OpenFile::open_existing(dir / "missing.png", ec);
  EXPECT_TRUE(ec);
  EXPECT_FALSE(missing.is_open());
  EXPECT_FALSE(fs::exists(dir / "missing.png"));

  platform::OpenFile taken = platform::OpenFile::create_new(a, ec);
  EXPECT_EQ(ec, std::errc::file_exists);
  EXPECT_EQ(test::read_file(a), "new");
  platform::OpenFile made = platform::OpenFile::create_new(dir / "new.png", ec);
  ASSERT_FALSE(ec) << ec.message();
  made.write_at(0, "made", 4, ec);
  made.close(ec);
  EXPECT_EQ(test::read_file(dir / "new.png"), "made");
  EXPECT_FALSE(platform::flush_folder(dir.path()));
}

// A link at the path is never opened through: the file it leads to stays untouched. Where
// the system cannot make a link for the test (an unprivileged Windows account), it is skipped.
TEST(OpenFile, NeverOpensThroughALink) {
  test::TempDir dir;
  const fs::path target = dir / "target.png";
  test::write_file(target, "elsewhere");
  const fs::path link = dir / "link.png";
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  if (ec) GTEST_SKIP() << "no symbolic link here: " << ec.message();

  platform::OpenFile written = platform::OpenFile::open_existing(link, ec);
  EXPECT_EQ(ec, std::errc::too_many_symbolic_link_levels) << ec.message();
  EXPECT_FALSE(written.is_open());
  platform::OpenFile read = platform::OpenFile::open_to_read(link, ec);
  EXPECT_EQ(ec, std::errc::too_many_symbolic_link_levels) << ec.message();
  EXPECT_FALSE(read.is_open());
  EXPECT_EQ(test::read_file(target), "elsewhere");

  // The path's own identity is the link's, not its target's.
  const auto of_link = platform::identify_file(link);
  ASSERT_TRUE(of_link);
  EXPECT_FALSE(of_link->regular);
}

// A file nobody may write is not opened for writing, even by a process that could (root,
// an administrator); it can still be opened to read.
TEST(OpenFile, AReadOnlyFileOpensOnlyToRead) {
  test::TempDir dir;
  const fs::path a = dir / "a.png";
  test::write_file(a, "keep me");
  fs::permissions(a, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  std::error_code ec;
  platform::OpenFile written = platform::OpenFile::open_existing(a, ec);
  EXPECT_EQ(ec, std::errc::permission_denied) << ec.message();
  EXPECT_FALSE(written.is_open());

  platform::OpenFile read = platform::OpenFile::open_to_read(a, ec);
  ASSERT_FALSE(ec) << ec.message();
  char buffer[16] = {};
  EXPECT_EQ(read.read_at(0, buffer, sizeof buffer, ec), 7u);
  EXPECT_EQ(std::string(buffer, 7), "keep me");
  EXPECT_EQ(read.identity(ec), platform::identify_file(a));
}

}  // namespace
}  // namespace tessaweave
