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

// Division by a divisor fixed for a whole row of blocks, as one multiplication and a
// shift, which saves a fifth of the block step's time on a photo. Exact for every
// numerator below 256 * d (an average of 8-bit values, rounded): with l = ceil(log2 d)
// and m = ceil(2^(8 + 2l) / d), n / d = (n * m) >> (8 + 2l) (Granlund and Montgomery's
// round-up method). Divisors of 2^23 or more, where n * m would not fit, divide plainly.
class ExactDivisor {
 public:
  explicit ExactDivisor(std::uint32_t d) : d_(d) {
    int l = 0;
    while ((std::uint64_t{1} << l) < d) ++l;
    if (l <= 23) {
      shift_ = 8 + 2 * l;
      m_ = ((std::uint64_t{1} << shift_) + d - 1) / d;
    }
  }
  std::uint32_t divide(std::uint32_t n) const { return m_ ? static_cast<std::uint32_t>((n * m_) >> shift_) : n / d_; }

 private:
  std::uint32_t d_;
  int shift_ = 0;
  std::uint64_t m_ = 0;
};

// sum[i] += src[i] * weight over n values, in blocks of a fixed length so that the
// compiler's cheapest vectorising (GCC at -O2) takes the inner loop; the pointers are
// said not to alias, as 8-bit bytes otherwise may.
inline void add_weighted(std::int32_t* __restrict sum, const std::uint8_t* __restrict src, size_t n,
                         std::int32_t weight) {
  constexpr size_t kBlock = 16;
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock)
    for (size_t k = 0; k < kBlock; ++k) sum[i + k] += src[i + k] * weight;
  for (; i < n; ++i) sum[i] += src[i] * weight;
}

// sum[i] += src[i], the same way.
inline void add_row(std::uint32_t* __restrict sum, const std::uint8_t* __restrict src, size_t n) {
  constexpr size_t kBlock = 16;
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock)
    for (size_t k = 0; k < kBlock; ++k) sum[i + k] += src[i + k];
  for (; i < n; ++i) sum[i] += src[i];
}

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
    for (int y = y0; y < y0 + rows; ++y) add_row(sums.data(), in.row(y), row_values);
    std::uint8_t* dst = out.row(oy);
    const std::uint32_t* sum = sums.data();
    const ExactDivisor whole(static_cast<std::uint32_t>(fx * rows));
    for (int x0 = 0; x0 < in.width; x0 += fx) {
      const int cols = std::min(fx, in.width - x0);
      // One named total per channel, kept in registers.
      std::uint32_t t0 = 0, t1 = 0, t2 = 0, t3 = 0;
      for (int x = 0; x < cols; ++x, sum += Channels) {
        t0 += sum[0];
        if constexpr (Channels > 1) t1 += sum[1];
        if constexpr (Channels > 2) t2 += sum[2];
        if constexpr (Channels > 3) t3 += sum[3];
      }
      const auto count = static_cast<std::uint32_t>(cols * rows);
      const ExactDivisor& by = cols == fx ? whole : ExactDivisor(count);
      const std::uint32_t half = count / 2;
      *dst++ = static_cast<std::uint8_t>(by.divide(t0 + half));
      if constexpr (Channels > 1) *dst++ = static_cast<std::uint8_t>(by.divide(t1 + half));
      if constexpr (Channels > 2) *dst++ = static_cast<std::uint8_t>(by.divide(t2 + half));
      if constexpr (Channels > 3) *dst++ = static_cast<std::uint8_t>(by.divide(t3 + half));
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
// summed in 32 bits with two bits of headroom for the negative lobes' overshoot.
constexpr int kWeightBits = 32 - 8 - 2;
constexpr std::int32_t kHalf = 1 << (kWeightBits - 1);
constexpr double kLobes = 3.0;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos(double x) { return -kLobes <= x && x < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0; }

// For each output position along one axis: the first source index, how many source
// pixels it weighs, and their weights (`taps` apart), which sum to one.
struct Weights {
  int taps = 0;
  std::vector<int> first;
  std::vector<int> count;
  std::vector<std::int32_t> weight;
};

// The `out_size` outputs cover source positions 0..extent of a source `in_size` long;
// the extent is fractional after a block reduction that left partial blocks at the edge.
Weights weights_for(int in_size, double extent, int out_size) {
  const double scale = extent / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = kLobes * filter_scale;
  Weights w;
  w.taps = static_cast<int>(std::ceil(support)) * 2 + 1;
  w.first.resize(out_size);
  w.count.resize(out_size);
  w.weight.assign(static_cast<size_t>(out_size) * w.taps, 0);
  std::vector<double> k(w.taps);
  for (int i = 0; i < out_size; ++i) {
    const double center = (i + 0.5) * scale;
    // Truncated towards zero, not floored: the bounds are clamped to the source right after.
    const int lo = std::max(static_cast<int>(std::trunc(center - support + 0.5)), 0);
    const int hi = std::min(static_cast<int>(std::trunc(center + support + 0.5)), in_size);
    const int n = std::clamp(hi - lo, 0, w.taps);
    double total = 0.0;
    for (int j = 0; j < n; ++j) total += k[j] = lanczos((j + lo - center + 0.5) / filter_scale);
    std::int32_t* out = &w.weight[static_cast<size_t>(i) * w.taps];
    for (int j = 0; j < n; ++j) {
      const double v = (total != 0.0 ? k[j] / total : k[j]) * (1 << kWeightBits);
      out[j] = static_cast<std::int32_t>(v < 0 ? v - 0.5 : v + 0.5);
    }
    w.first[i] = lo;
    w.count[i] = n;
  }
  return w;
}

std::uint8_t clip8(std::int32_t sum) { return static_cast<std::uint8_t>(std::clamp(sum >> kWeightBits, 0, 255)); }

// Along the rows, for a fixed number of channels so that the inner loop unrolls.
template <int Ch>
void horizontal_rows(const Pixels& in, Pixels& out, const Weights& w) {
  const size_t in_stride = in.stride(), out_stride = out.stride();
  for (int y = 0; y < in.height; ++y) {
    const std::uint8_t* src = in.data.data() + static_cast<size_t>(y) * in_stride;
    std::uint8_t* dst = out.data.data() + static_cast<size_t>(y) * out_stride;
    for (int x = 0; x < out.width; ++x) {
      const std::int32_t* k = &w.weight[static_cast<size_t>(x) * w.taps];
      const std::uint8_t* s = src + static_cast<size_t>(w.first[x]) * Ch;
      // One named sum per channel: kept in registers, where an array of sums went to
      // memory on every tap.
      const int n = w.count[x];
      std::int32_t s0 = kHalf, s1 = kHalf, s2 = kHalf, s3 = kHalf;
      for (int j = 0; j < n; ++j, s += Ch) {
        const std::int32_t weight = k[j];
        s0 += s[0] * weight;
        if constexpr (Ch > 1) s1 += s[1] * weight;
        if constexpr (Ch > 2) s2 += s[2] * weight;
        if constexpr (Ch > 3) s3 += s[3] * weight;
      }
      std::uint8_t* d = dst + static_cast<size_t>(x) * Ch;
      d[0] = clip8(s0);
      if constexpr (Ch > 1) d[1] = clip8(s1);
      if constexpr (Ch > 2) d[2] = clip8(s2);
      if constexpr (Ch > 3) d[3] = clip8(s3);
    }
  }
}

Pixels horizontal(const Pixels& in, int width, double extent) {
  const Weights w = weights_for(in.width, extent, width);
  Pixels out = make_pixels(width, in.height, in.mode, "resize");
  switch (in.channels()) {
    case 1:
      horizontal_rows<1>(in, out, w);
      break;
    case 2:
      horizontal_rows<2>(in, out, w);
      break;
    case 3:
      horizontal_rows<3>(in, out, w);
      break;
    default:
      horizontal_rows<4>(in, out, w);
      break;
  }
  return out;
}

// Along the columns: whole source rows weighed into a row of sums, a straight pass
// over memory.
Pixels vertical(const Pixels& in, int height, double extent) {
  const Weights w = weights_for(in.height, extent, height);
  Pixels out = make_pixels(in.width, height, in.mode, "resize");
  const size_t stride = in.stride();
  std::vector<std::int32_t> sums(stride);
  for (int y = 0; y < height; ++y) {
    const std::int32_t* k = &w.weight[static_cast<size_t>(y) * w.taps];
    std::fill(sums.begin(), sums.end(), kHalf);
    for (int j = 0; j < w.count[y]; ++j)
      add_weighted(sums.data(), in.data.data() + static_cast<size_t>(w.first[y] + j) * stride, stride, k[j]);
    std::uint8_t* dst = out.data.data() + static_cast<size_t>(y) * stride;
    for (size_t i = 0; i < stride; ++i) dst[i] = clip8(sums[i]);
  }
  return out;
}

// The nearest source pixel of each output pixel's centre, stepping as the scaled
// coordinates accumulate (as Pillow's nearest resize does).
Pixels nearest(const Pixels& in, int width, int height) {
  Pixels out = make_pixels(width, height, in.mode, "resize");
  out.palette = in.palette;
  const double sx = static_cast<double>(in.width) / width, sy = static_cast<double>(in.height) / height;
  std::vector<int> columns(width);
  double xo = sx * 0.5;
  for (int x = 0; x < width; ++x, xo += sx) columns[x] = std::min(static_cast<int>(xo), in.width - 1);
  const int ch = in.channels();
  const size_t in_stride = in.stride(), out_stride = out.stride();
  double yo = sy * 0.5;
  for (int y = 0; y < height; ++y, yo += sy) {
    const std::uint8_t* src =
        in.data.data() + static_cast<size_t>(std::min(static_cast<int>(yo), in.height - 1)) * in_stride;
    std::uint8_t* dst = out.data.data() + static_cast<size_t>(y) * out_stride;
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

// Lanczos over the region 0..extent_x x 0..extent_y of `in`.
Pixels convolve(const Pixels& in, int width, int height, double extent_x, double extent_y, bool premultiplied) {
  const bool across = width != in.width || extent_x != width;
  const bool down = height != in.height || extent_y != height;
  if (!across && !down) return in;
  const bool alpha = premultiplied && has_alpha(in);
  Pixels source;
  const Pixels* from = &in;
  if (alpha) {
    source = in;
    premultiply(source);
    from = &source;
  }
  if (across) {
    source = horizontal(*from, width, extent_x);
    from = &source;
  }
  if (down) source = vertical(*from, height, extent_y);
  if (alpha) unpremultiply(source);
  return source;
}

}  // namespace

Pixels lanczos_resample(const Pixels& in, int width, int height, const LanczosOptions& options) {
  check_pixel_bound(width, height, fmt::format("a {}x{} resize", width, height));
  if (in.mode == "P" || in.mode == "1")
    return width == in.width && height == in.height ? in : nearest(in, width, height);
  const int fx = options.reduce_blocks ? std::max(1, in.width / (2 * width)) : 1;
  const int fy = options.reduce_blocks ? std::max(1, in.height / (2 * height)) : 1;
  if (fx == 1 && fy == 1) {
    Pixels out = convolve(in, width, height, in.width, in.height, options.premultiply_alpha);
    out.alpha_is_colour_key = in.alpha_is_colour_key;
    return out;
  }
  const Pixels reduced = reduce_by(in, fx, fy);
  const double extent_x = options.exact_extent ? static_cast<double>(in.width) / fx : reduced.width;
  const double extent_y = options.exact_extent ? static_cast<double>(in.height) / fy : reduced.height;
  Pixels out = convolve(reduced, width, height, extent_x, extent_y, options.premultiply_alpha);
  out.alpha_is_colour_key = in.alpha_is_colour_key;
  return out;
}

Pixels resample_separable(const Pixels& in, int width, int height) {
  return lanczos_resample(in, width, height, {.reduce_blocks = true, .exact_extent = false});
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
