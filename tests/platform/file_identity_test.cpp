// File identities on real files, on both systems (the Windows build runs this under Wine).
#include "platform/file_identity.h"

#include <gtest/gtest.h>

#include "platform/file_replace.h"
#include "support/test_files.h"

namespace tessaweave {
namespace {

namespace fs = std::filesystem;

TEST(FileIdentity, TellsFilesAndTheirVersionsApart) {
  test::TempDir dir;
  const fs::path a = dir / "a.png";
  test::write_file(a, "first");
  const auto before = platform::identify_file(a);
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->regular);
  EXPECT_EQ(before->size, 5u);
  EXPECT_EQ(platform::identify_file(a), before);

  // Another file moved into the name is another file, even with the same content.
  test::write_file(dir / "b.png", "first");
  ASSERT_FALSE(platform::rename_over(dir / "b.png", a));
  const auto moved_in = platform::identify_file(a);
  ASSERT_TRUE(moved_in);
  EXPECT_NE(moved_in->index, before->index);
  EXPECT_EQ(moved_in->volume, before->volume);

  EXPECT_EQ(before->links, 1u);
  // A second name for the file shows in the count, and is a change of the file too.
  fs::create_hard_link(a, dir / "second name.png");
  const auto linked = platform::identify_file(a);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->links, 2u);
  EXPECT_EQ(linked->index, moved_in->index);
  EXPECT_NE(linked, moved_in);

  const auto folder = platform::identify_file(dir.path());
  ASSERT_TRUE(folder);
  EXPECT_FALSE(folder->regular);
  EXPECT_FALSE(platform::identify_file(dir / "missing.png"));
}

}  // namespace
}  // namespace tessaweave
