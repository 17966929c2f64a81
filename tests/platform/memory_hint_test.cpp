// The hint for buffers about to be filled never changes what they hold, whatever their
// alignment, and is harmless on small or empty ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/memory_hint.h"

namespace tessaweave {
namespace {

TEST(MemoryHint, LeavesTheContentsAsTheyAre) {
  std::vector<std::uint8_t> buffer(9u << 20);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
  const std::vector<std::uint8_t> before = buffer;
  // Odd starts and ends: partial pages at both edges, huge-page stretches inside.
  platform::prepare_for_filling(buffer.data() + 7, buffer.size() - 4099);
  platform::prepare_for_filling(buffer.data(), buffer.size());
  platform::prepare_for_filling(buffer.data() + 1, 100);
  platform::prepare_for_filling(nullptr, 1u << 30);
  EXPECT_TRUE(buffer == before);
}

}  // namespace
}  // namespace tessaweave
