// The digest of a file as it is now streams: a file of 2 GB costs no more memory than a
// small one (the History window digests every file it shows, and a record's file can have
// grown to anything since).
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keeping/edit_history.h"
#include "support/test_support.h"

namespace tessaweave {
namespace {

namespace fs = std::filesystem;

#ifdef __linux__
// The process's peak resident memory so far, in kB (VmHWM).
std::uint64_t peak_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}
#endif

TEST(FileDigest, StreamsAFileOfTwoGigabytesAndMatchesTheDigestOfItsBytes) {
  test::TempDir dir;
  const fs::path small = dir / "small.bin";
  test::write_file(small, std::string("a few bytes\0and more", 20));
  const std::string text("a few bytes\0and more", 20);
  EXPECT_EQ(file_digest(small), content_digest(std::vector<std::uint8_t>(text.begin(), text.end())));
  EXPECT_EQ(file_digest(dir / "missing.bin"), std::nullopt);
  EXPECT_EQ(file_digest(dir.path()), std::nullopt);
#ifdef __linux__
  // Sparse: no disk space, and every byte still read.
  constexpr std::uintmax_t kSize = std::uintmax_t{2} << 30;
  const fs::path big = dir / "big.bin";
  test::write_file(big, "");
  fs::resize_file(big, kSize);
  const std::uint64_t before = peak_kb();
  const std::optional<std::string> digest = file_digest(big);
  const std::uint64_t after = peak_kb();
  ASSERT_TRUE(digest);
  EXPECT_TRUE(digest->starts_with(std::to_string(kSize) + ":")) << *digest;
  // A whole read would add 2 GB; the pieces are 1 MB.
  EXPECT_LT(after - before, 64u * 1024) << before << " kB before, " << after << " kB after";
#endif
}

}  // namespace
}  // namespace tessaweave
