#include "image/resample.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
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

// The filter's weights in fixed point, as Pillow keeps them: 8-bit values times weights
// summed in 32 bits with two bits of headroom.
constexpr int kWeightBits = 32 - 8 - 2;
constexpr double kLanczosLobes = 3.0;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos(double x) { return -kLanczosLobes <= x && x < kLanczosLobes ? sinc(x) * sinc(x / kLanczosLobes) : 0.0; }

// For each of `out_size` output positions: the first source position it reads and its
// weights, which sum to one.
struct Taps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<std::int32_t> weights;  // `span` per output position
  int span = 0;
};

Taps taps_for(int in_size, int out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = kLanczosLobes * filter_scale;
  Taps taps;
  taps.span = static_cast<int>(std::ceil(support)) * 2 + 1;
  taps.first.resize(out_size);
  taps.count.resize(out_size);
  taps.weights.assign(static_cast<size_t>(out_size) * taps.span, 0);
  std::vector<double> w(taps.span);
  for (int o = 0; o < out_size; ++o) {
    const double center = (o + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(std::trunc(center - support + 0.5)));
    const int hi = std::min(in_size, static_cast<int>(std::trunc(center + support + 0.5)));
    const int n = std::min(hi - lo, taps.span);
    double total = 0.0;
    for (int i = 0; i < n; ++i) total += w[i] = lanczos((i + lo - center + 0.5) / filter_scale);
    std::int32_t* k = &taps.weights[static_cast<size_t>(o) * taps.span];
    for (int i = 0; i < n; ++i) {
      const double v = (total != 0.0 ? w[i] / total : 0.0) * (1 << kWeightBits);
      k[i] = static_cast<std::int32_t>(v < 0 ? std::trunc(v - 0.5) : std::trunc(v + 0.5));
    }
    taps.first[o] = lo;
    taps.count[o] = n;
  }
  return taps;
}

std::uint8_t clip8(std::int32_t sum) {
  const std::int32_t v = sum >> kWeightBits;
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// One pass of the filter along rows (`horizontal`) or columns.
Pixels convolve(const Pixels& in, int width, int height, bool horizontal) {
  Pixels out = make_pixels(width, height, in.mode, "resize");
  const int channels = in.channels();
  const Taps taps = horizontal ? taps_for(in.width, width) : taps_for(in.height, height);
  constexpr std::int32_t kHalf = 1 << (kWeightBits - 1);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* dst = out.row(y);
    for (int x = 0; x < width; ++x) {
      const int o = horizontal ? x : y;
      const std::int32_t* k = &taps.weights[static_cast<size_t>(o) * taps.span];
      for (int c = 0; c < channels; ++c) {
        std::int32_t sum = kHalf;
        for (int i = 0; i < taps.count[o]; ++i) {
          const int at = taps.first[o] + i;
          const std::uint8_t v = horizontal ? in.row(y)[static_cast<size_t>(at) * channels + c]
                                            : in.row(at)[static_cast<size_t>(x) * channels + c];
          sum += v * k[i];
        }
        dst[static_cast<size_t>(x) * channels + c] = clip8(sum);
      }
    }
  }
  return out;
}

// The source pixel under each target pixel's centre.
Pixels nearest(const Pixels& in, int width, int height) {
  Pixels out = make_pixels(width, height, in.mode, "resize");
  out.palette = in.palette;
  const int channels = in.channels();
  for (int y = 0; y < height; ++y) {
    const int sy = std::min(in.height - 1, static_cast<int>((y + 0.5) * in.height / height));
    for (int x = 0; x < width; ++x) {
      const int sx = std::min(in.width - 1, static_cast<int>((x + 0.5) * in.width / width));
      std::copy_n(in.row(sy) + static_cast<size_t>(sx) * channels, channels,
                  out.row(y) + static_cast<size_t>(x) * channels);
    }
  }
  return out;
}

}  // namespace

Pixels resample_separable(const Pixels& in, int width, int height) {
  check_pixel_bound(width, height, fmt::format("a {}x{} resize", width, height));
  if (in.width == width && in.height == height) return in;
  if (in.mode == "P" || in.mode == "1") return nearest(in, width, height);
  const int fx = std::max(1, in.width / (2 * width)), fy = std::max(1, in.height / (2 * height));
  Pixels start = fx > 1 || fy > 1 ? reduce_by(in, fx, fy) : in;
  if (start.width != width) start = convolve(start, width, start.height, true);
  if (start.height != height) start = convolve(start, width, height, false);
  start.alpha_is_colour_key = in.alpha_is_colour_key;
  return start;
}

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
  out.alpha_is_colour_key = in.alpha_is_colour_key;
  return out;
}

}  // namespace tessaweave
