#include "image/resample.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "image/imgproc.h"

namespace tessaweave {

namespace {

// Averages blocks of fx x fy pixels, as Pillow's reduce() does: the blocks on the right
// and bottom edges may be partial and average what they hold. An integer factor keeps
// this to one pass of additions over the large picture, where OpenCV's area resize at a
// fractional ratio weighs every pixel.
template <int Channels>
void reduce_rows(const Pixels& in, int fx, int fy, Pixels& out) {
  // Column sums of a band of rows first (a straight, vectorisable pass over the big
  // picture), then the blocks along the much shorter sum row.
  const size_t row_values = in.stride();
  std::vector<std::uint32_t> sums(row_values);
  for (int oy = 0; oy < out.height; ++oy) {
    const int y0 = oy * fy, rows = std::min(fy, in.height - y0);
    std::fill(sums.begin(), sums.end(), 0u);
    for (int y = y0; y < y0 + rows; ++y) {
      const std::uint8_t* src = in.row(y);
      std::uint32_t* sum = sums.data();
      for (size_t i = 0; i < row_values; ++i) sum[i] += src[i];
    }
    std::uint8_t* dst = out.row(oy);
    const std::uint32_t* sum = sums.data();
    for (int x0 = 0; x0 < in.width; x0 += fx) {
      const int cols = std::min(fx, in.width - x0);
      std::uint32_t total[Channels] = {};
      for (int x = 0; x < cols; ++x, sum += Channels)
        for (int c = 0; c < Channels; ++c) total[c] += sum[c];
      const auto count = static_cast<std::uint32_t>(cols * rows);
      for (int c = 0; c < Channels; ++c) *dst++ = static_cast<std::uint8_t>((total[c] + count / 2) / count);
    }
  }
}

Pixels reduce_by(const Pixels& in, int fx, int fy) {
  Pixels out = make_pixels((in.width + fx - 1) / fx, (in.height + fy - 1) / fy, in.mode, "reduce");
  switch (in.channels()) {
    case 1:
      reduce_rows<1>(in, fx, fy, out);
      break;
    case 2:
      reduce_rows<2>(in, fx, fy, out);
      break;
    case 3:
      reduce_rows<3>(in, fx, fy, out);
      break;
    default:
      reduce_rows<4>(in, fx, fy, out);
      break;
  }
  return out;
}

}  // namespace

Pixels resample(const Pixels& in, int width, int height) {
  check_pixel_bound(width, height, fmt::format("a {}x{} resize", width, height));
  if (in.width == width && in.height == height) return in;
  Pixels out = make_pixels(width, height, in.mode, "resize");
  out.palette = in.palette;
  if (in.mode == "P" || in.mode == "1") {
    opencv_resize(in, out, Interpolation::nearest_exact);
    return out;
  }
  // Whole-number block averaging first while a side is at least four times its target,
  // so what is left stays between two and four times it.
  const int fx = std::max(1, in.width / (2 * width)), fy = std::max(1, in.height / (2 * height));
  Pixels reduced;
  const Pixels* start = &in;
  if (fx > 1 || fy > 1) {
    reduced = reduce_by(in, fx, fy);
    start = &reduced;
  }
  const int mid_w = start->width > 2 * width ? 2 * width : start->width;
  const int mid_h = start->height > 2 * height ? 2 * height : start->height;
  if (mid_w != start->width || mid_h != start->height) {
    Pixels mid = make_pixels(mid_w, mid_h, in.mode, "resize");
    opencv_resize(*start, mid, Interpolation::area);
    reduced = std::move(mid);
    start = &reduced;
  }
  opencv_resize(*start, out, Interpolation::lanczos4);
  return out;
}

}  // namespace tessaweave
