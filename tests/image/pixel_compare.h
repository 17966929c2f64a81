#pragma once
// Comparing decoded pixels in the image tests.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tessaweave::test {

// Over RGBA pixels; where `b` is fully transparent only the alpha counts, since encoders
// may change the colour under it.
inline double mean_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); i += 4) {
    for (std::size_t c = b[i + 3] == 0 ? 3 : 0; c < 4; ++c) sum += std::abs(a[i + c] - b[i + c]);
  }
  return sum / static_cast<double>(a.size());
}

}  // namespace tessaweave::test
