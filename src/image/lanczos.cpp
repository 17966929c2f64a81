#include "image/lanczos.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace tessaweave {

namespace {

constexpr double kSupport = 3.0;  // lobes
// Weights in fixed point: 8 bits of pixel, 2 of headroom for the negative lobes' overshoot.
constexpr int kPrecisionBits = 32 - 8 - 2;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos(double x) { return -kSupport <= x && x < kSupport ? sinc(x) * sinc(x / kSupport) : 0.0; }

// For each output position along one axis: the first source index, how many source
// pixels it weighs, and their fixed-point weights (taps apart).
struct Weights {
  int taps = 0;
  std::vector<int> first;
  std::vector<int> count;
  std::vector<std::int32_t> weight;
};

// The output of `out_size` covers source positions in0..in1 (fractional after a block
// reduction that left partial blocks at the edges) of a source `in_size` long.
Weights weights_for(int in_size, double in0, double in1, int out_size) {
  const double scale = (in1 - in0) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = kSupport * filter_scale;
  Weights w;
  w.taps = static_cast<int>(std::ceil(support)) * 2 + 1;
  w.first.resize(out_size);
  w.count.resize(out_size);
  w.weight.assign(static_cast<size_t>(out_size) * w.taps, 0);
  std::vector<double> k(w.taps);
  for (int i = 0; i < out_size; ++i) {
    const double center = in0 + (i + 0.5) * scale;
    // Truncated towards zero, not floored: the bounds are clamped to the source right after.
    const int lo = std::max(static_cast<int>(std::trunc(center - support + 0.5)), 0);
    const int hi = std::min(static_cast<int>(std::trunc(center + support + 0.5)), in_size);
    const int n = std::max(hi - lo, 0);
    double total = 0.0;
    for (int j = 0; j < n; ++j) {
      k[j] = lanczos((j + lo - center + 0.5) / filter_scale);
      total += k[j];
    }
    std::int32_t* out = &w.weight[static_cast<size_t>(i) * w.taps];
    for (int j = 0; j < n; ++j) {
      const double v = (total != 0.0 ? k[j] / total : k[j]) * (1 << kPrecisionBits);
      out[j] = static_cast<std::int32_t>(v < 0 ? v - 0.5 : v + 0.5);
    }
    w.first[i] = lo;
    w.count[i] = n;
  }
  return w;
}

std::uint8_t clip8(std::int64_t sum) {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(sum >> kPrecisionBits, 0, 255));
}

constexpr std::int64_t kHalf = std::int64_t{1} << (kPrecisionBits - 1);

Pixels horizontal(const Pixels& in, int width, double in0, double in1) {
  const Weights w = weights_for(in.width, in0, in1, width);
  Pixels out = make_pixels(width, in.height, in.mode, "resize");
  const int ch = in.channels();
  for (int y = 0; y < in.height; ++y) {
    const std::uint8_t* src = in.row(y);
    std::uint8_t* dst = out.row(y);
    for (int x = 0; x < width; ++x) {
      const std::int32_t* k = &w.weight[static_cast<size_t>(x) * w.taps];
      const std::uint8_t* s = src + static_cast<size_t>(w.first[x]) * ch;
      for (int c = 0; c < ch; ++c) {
        std::int64_t sum = kHalf;
        for (int j = 0; j < w.count[x]; ++j) sum += static_cast<std::int64_t>(s[j * ch + c]) * k[j];
        dst[x * ch + c] = clip8(sum);
      }
    }
  }
  return out;
}

Pixels vertical(const Pixels& in, int height, double in0, double in1) {
  const Weights w = weights_for(in.height, in0, in1, height);
  Pixels out = make_pixels(in.width, height, in.mode, "resize");
  const size_t stride = in.stride();
  std::vector<std::int64_t> sums(stride);
  for (int y = 0; y < height; ++y) {
    const std::int32_t* k = &w.weight[static_cast<size_t>(y) * w.taps];
    std::fill(sums.begin(), sums.end(), kHalf);
    for (int j = 0; j < w.count[y]; ++j) {
      const std::uint8_t* src = in.row(w.first[y] + j);
      for (size_t i = 0; i < stride; ++i) sums[i] += static_cast<std::int64_t>(src[i]) * k[j];
    }
    std::uint8_t* dst = out.row(y);
    for (size_t i = 0; i < stride; ++i) dst[i] = clip8(sums[i]);
  }
  return out;
}

// The nearest source pixel of each output pixel's centre, stepping as the scaled
// coordinates accumulate.
Pixels nearest(const Pixels& in, int width, int height) {
  Pixels out = make_pixels(width, height, in.mode, "resize");
  out.palette = in.palette;
  const double sx = static_cast<double>(in.width) / width, sy = static_cast<double>(in.height) / height;
  std::vector<int> columns(width);
  double xo = sx * 0.5;
  for (int x = 0; x < width; ++x, xo += sx) columns[x] = std::min(static_cast<int>(xo), in.width - 1);
  const int ch = in.channels();
  double yo = sy * 0.5;
  for (int y = 0; y < height; ++y, yo += sy) {
    const std::uint8_t* src = in.row(std::min(static_cast<int>(yo), in.height - 1));
    std::uint8_t* dst = out.row(y);
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < ch; ++c) dst[x * ch + c] = src[columns[x] * ch + c];
  }
  return out;
}

bool has_alpha(const Pixels& p) { return p.mode == "RGBA" || p.mode == "LA"; }

std::uint8_t mul_div255(unsigned a, unsigned b) {
  const unsigned t = a * b + 128;
  return static_cast<std::uint8_t>(((t >> 8) + t) >> 8);
}

// Colour weighted by alpha and back, so that transparent pixels lend no colour to their
// neighbours.
void premultiply(Pixels& p) {
  const int ch = p.channels();
  for (size_t i = 0; i < p.data.size(); i += ch)
    for (int c = 0; c < ch - 1; ++c) p.data[i + c] = mul_div255(p.data[i + c], p.data[i + ch - 1]);
}

void unpremultiply(Pixels& p) {
  const int ch = p.channels();
  for (size_t i = 0; i < p.data.size(); i += ch) {
    const unsigned a = p.data[i + ch - 1];
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < ch - 1; ++c)
      p.data[i + c] = static_cast<std::uint8_t>(std::min(255u, 255u * p.data[i + c] / a));
  }
}

// Lanczos over the region 0..box_width x 0..box_height of `in`.
Pixels convolve(const Pixels& in, int width, int height, double box_width, double box_height) {
  const bool across = width != in.width || box_width != width;
  const bool down = height != in.height || box_height != height;
  if (!across && !down) return in;
  Pixels source = in;
  const bool alpha = has_alpha(in);
  if (alpha) premultiply(source);
  if (across) source = horizontal(source, width, 0.0, box_width);
  if (down) source = vertical(source, height, 0.0, box_height);
  if (alpha) unpremultiply(source);
  return source;
}

// Averages blocks of fx x fy pixels; the blocks on the right and bottom edges may be
// partial and average what they hold.
Pixels reduce(const Pixels& in, int fx, int fy) {
  Pixels out = make_pixels((in.width + fx - 1) / fx, (in.height + fy - 1) / fy, in.mode, "reduce");
  const int ch = in.channels();
  std::vector<std::uint32_t> sums(in.stride());
  for (int oy = 0; oy < out.height; ++oy) {
    const int y0 = oy * fy, rows = std::min(fy, in.height - y0);
    std::fill(sums.begin(), sums.end(), 0u);
    for (int y = y0; y < y0 + rows; ++y) {
      const std::uint8_t* src = in.row(y);
      for (size_t i = 0; i < sums.size(); ++i) sums[i] += src[i];
    }
    std::uint8_t* dst = out.row(oy);
    for (int ox = 0; ox < out.width; ++ox) {
      const int x0 = ox * fx, cols = std::min(fx, in.width - x0);
      const auto count = static_cast<std::uint32_t>(cols * rows);
      for (int c = 0; c < ch; ++c) {
        std::uint32_t total = 0;
        for (int x = x0; x < x0 + cols; ++x) total += sums[static_cast<size_t>(x) * ch + c];
        dst[ox * ch + c] = static_cast<std::uint8_t>((total + count / 2) / count);
      }
    }
  }
  return out;
}

bool takes_nearest(const Pixels& p) { return p.mode == "P" || p.mode == "1"; }

}  // namespace

Pixels lanczos_resize(const Pixels& in, int width, int height) {
  check_pixel_bound(width, height, fmt::format("a {}x{} resize", width, height));
  if (takes_nearest(in)) return width == in.width && height == in.height ? in : nearest(in, width, height);
  Pixels out = convolve(in, width, height, in.width, in.height);
  out.alpha_is_colour_key = in.alpha_is_colour_key;
  return out;
}

Pixels lanczos_thumbnail(const Pixels& in, int width, int height) {
  check_pixel_bound(width, height, fmt::format("a {}x{} thumbnail", width, height));
  if (takes_nearest(in) || has_alpha(in)) return lanczos_resize(in, width, height);
  const int fx = std::max(1, in.width / width / 2), fy = std::max(1, in.height / height / 2);
  if (fx == 1 && fy == 1) return convolve(in, width, height, in.width, in.height);
  // The averaged picture's partial edge blocks stand for less than a whole block: the
  // convolution covers exactly the source's extent in averaged pixels.
  return convolve(reduce(in, fx, fy), width, height, static_cast<double>(in.width) / fx,
                  static_cast<double>(in.height) / fy);
}

}  // namespace tessaweave
