/*
 * Checks image sizes, allocates pixel buffers and converts between channel layouts. The size check
 * runs before make_pixels allocates, and both conversions get their output from make_pixels, so
 * one bound covers them. to_rgb goes through to_rgba, which leaves a single place that knows how
 * to read each input layout.
 */
#include "image/pixels.h"

#include <fmt/format.h>

#include "platform/memory_hint.h"

namespace tessaweave {

void check_pixel_bound(std::int64_t width, std::int64_t height, const std::string& what) {
  if (width <= 0 || height <= 0) throw ImageError(fmt::format("{}: invalid image size {}x{}", what, width, height));
  // The positive test above has to come first, because a negative side would turn into a huge
  // unsigned number here. Squares show where the bound falls: 13377x13377 is 178,944,129 pixels
  // and passes, 13378x13378 is 178,970,884 and fails.
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxImagePixels)
    throw ImageError(fmt::format("{}: the image claims {}x{} pixels, more than the limit of {} pixels", what, width,
                                 height, kMaxImagePixels));
}

Pixels make_pixels(int width, int height, const std::string& mode, const std::string& what) {
  check_pixel_bound(width, height, what);
  Pixels p;
  p.width = width;
  p.height = height;
  p.mode = mode;
  try {
    const size_t bytes = p.stride() * static_cast<size_t>(height);
    // Reserving first gives the hint the final block before resize writes its zeros; resize then
    // stays within the capacity and does not move the data.
    p.data.reserve(bytes);
    platform::prepare_for_filling(p.data.data(), bytes);
    p.data.resize(bytes);
  } catch (const std::bad_alloc&) {
    throw ImageError(fmt::format("{}: out of memory for {}x{} pixels", what, width, height));
  }
  return p;
}

Pixels to_rgba(const Pixels& in) {
  if (in.mode == "RGBA") return in;
  Pixels out = make_pixels(in.width, in.height, "RGBA", "RGBA conversion");
  const size_t n = static_cast<size_t>(in.width) * static_cast<size_t>(in.height);
  const std::uint8_t* s = in.data.data();
  std::uint8_t* d = out.data.data();
  if (in.mode == "RGB") {
    for (size_t i = 0; i < n; ++i, s += 3, d += 4) d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
  } else if (in.mode == "L" || in.mode == "1") {
    // Mode "1" already holds whole bytes of 0 or 255, so it copies just like "L".
    for (size_t i = 0; i < n; ++i, ++s, d += 4) d[0] = d[1] = d[2] = s[0], d[3] = 255;
  } else if (in.mode == "LA") {
    for (size_t i = 0; i < n; ++i, s += 2, d += 4) d[0] = d[1] = d[2] = s[0], d[3] = s[1];
  } else if (in.mode == "P") {
    const size_t entries = in.palette.size() / 4;
    for (size_t i = 0; i < n; ++i, ++s, d += 4) {
      if (s[0] < entries) {
        const std::uint8_t* e = &in.palette[s[0] * 4u];
        d[0] = e[0], d[1] = e[1], d[2] = e[2], d[3] = e[3];
      } else {
        d[0] = d[1] = d[2] = 0, d[3] = 255;  // an index past the palette reads as black
      }
    }
  } else if (in.mode == "CMYK") {
    // Pillow's rule: each colour is (255 - ink) scaled by (255 - black).
    auto mul = [](int a, int b) {
      // Divides by 255 with rounding but without a division: 155 * 205 gives t = 31903, then
      // (31903 + 124) >> 8 = 125, where 31775 / 255 is 124.6.
      const int t = a * b + 128;
      return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
    };
    for (size_t i = 0; i < n; ++i, s += 4, d += 4) {
      const int k = 255 - s[3];
      d[0] = mul(255 - s[0], k), d[1] = mul(255 - s[1], k), d[2] = mul(255 - s[2], k), d[3] = 255;
    }
  } else {
    throw ImageError(fmt::format("cannot convert mode {} to RGBA", in.mode));
  }
  return out;
}

Pixels to_rgb(const Pixels& in) {
  if (in.mode == "RGB") return in;
  const Pixels rgba = to_rgba(in);
  Pixels out = make_pixels(in.width, in.height, "RGB", "RGB conversion");
  const size_t n = static_cast<size_t>(in.width) * static_cast<size_t>(in.height);
  for (size_t i = 0; i < n; ++i) {
    out.data[i * 3] = rgba.data[i * 4];
    out.data[i * 3 + 1] = rgba.data[i * 4 + 1];
    out.data[i * 3 + 2] = rgba.data[i * 4 + 2];
  }
  return out;
}

}  // namespace tessaweave
