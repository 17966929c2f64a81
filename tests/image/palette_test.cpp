// The adaptive palettes on their own; how the GIF encoder uses them is tested with the
// codecs, against Pillow.
#include "image/palette.h"
#include "image/pixel_compare.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaweave {
namespace {

using test::mean_difference;

TEST(Palette, MedianCutKeepsAtMost256ColoursAndExactColoursWhenFew) {
  Pixels rgb = make_pixels(64, 64, "RGB", "test");
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* p = rgb.row(y) + x * 3;
      p[0] = static_cast<std::uint8_t>(x * 4), p[1] = static_cast<std::uint8_t>(y * 4),
      p[2] = static_cast<std::uint8_t>(x ^ y);
    }
  const Pixels many = quantize_median_cut(rgb);
  EXPECT_LE(many.palette.size() / 4, 256u);
  EXPECT_GT(many.palette.size() / 4, 200u);  // the colours are spread over the whole palette
  EXPECT_LT(mean_difference(to_rgba(many).data, to_rgba(rgb).data), 6.0);

  Pixels few = make_pixels(10, 10, "RGB", "test");
  for (size_t i = 0; i < few.data.size(); i += 3) few.data[i] = static_cast<std::uint8_t>((i / 3) % 7 * 30);
  const Pixels exact = quantize_median_cut(few);
  EXPECT_EQ(exact.palette.size() / 4, 7u);
  EXPECT_EQ(to_rgb(exact).data, few.data);
}

}  // namespace
}  // namespace tessaweave
