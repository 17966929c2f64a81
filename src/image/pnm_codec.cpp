/*
 * Decodes the six PNM types, plain and raw, into RGB, and encodes RGB as a raw bitmap, graymap or
 * pixmap. decode_rgb reads the header in file order through a Reader, whose position moves on with
 * each number, and makes the pixel buffer only after the size has passed the bound. From there
 * plain samples are parsed one at a time, while raw samples are taken as one block and indexed.
 * encode writes the header text first and puts the pixel rows after it.
 */
#include "image/pnm_codec.h"

#include <fmt/format.h>

#include <cstdint>

namespace tessaweave::pnm {

namespace {

bool is_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Keeps a reference to `what` and a view of the bytes, so both must outlive it. It starts past the
// magic number, which relies on is_pnm having passed, and at_ never exceeds the size, so the
// subtraction in rest cannot wrap.
class Reader {
 public:
  Reader(ByteSpan bytes, const std::string& what) : b_(bytes), what_(what) {}

  [[noreturn]] void fail(const std::string& reason) const { throw ImageError(fmt::format("{}: {}", what_, reason)); }

  // A decimal number after white space and comments, at most `limit`.
  std::uint32_t number(const char* name, std::uint32_t limit) {
    skip_space();
    if (at_ >= b_.size() || b_[at_] < '0' || b_[at_] > '9') fail(fmt::format("PNM {} is missing", name));
    std::uint64_t v = 0;
    while (at_ < b_.size() && b_[at_] >= '0' && b_[at_] <= '9') {
      v = v * 10 + (b_[at_++] - '0');
      // Checking after each digit keeps v from overflowing however long the digits run: with a
      // limit of 65535, "70000" still passes at 7000 and fails on its last zero.
      if (v > limit) fail(fmt::format("PNM {} is larger than {}", name, limit));
    }
    return static_cast<std::uint32_t>(v);
  }

  // A plain PBM sample: one digit, with or without space around it.
  std::uint32_t bit() {
    // Samples need no separator, so "101" and "1 0 1" both give three of them, where number would
    // take "101" as one value.
    skip_space();
    if (at_ >= b_.size() || (b_[at_] != '0' && b_[at_] != '1')) fail("truncated or corrupt PBM data");
    return b_[at_++] - '0';
  }

  // The single white space character that ends a raw header.
  void end_of_header() {
    if (at_ >= b_.size() || !is_space(b_[at_])) fail("corrupt PNM header");
    ++at_;
  }

  ByteSpan rest(size_t need) const {
    if (b_.size() - at_ < need) fail("truncated PNM data");
    return b_.subspan(at_, need);
  }

 private:
  void skip_space() {
    // A comment stops at its line end, which the next round skips as white space, so several
    // comments in a row work.
    while (at_ < b_.size()) {
      if (is_space(b_[at_])) {
        ++at_;
      } else if (b_[at_] == '#') {
        while (at_ < b_.size() && b_[at_] != '\n' && b_[at_] != '\r') ++at_;
      } else {
        break;
      }
    }
  }

  ByteSpan b_;
  const std::string& what_;
  size_t at_ = 2;  // after the magic number
};

std::uint8_t scaled(std::uint32_t v, std::uint32_t maxval) {
  if (v > maxval) v = maxval;  // as Netpbm's readers clamp
  // Adding half of maxval rounds to nearest: 512 of 1023 gives 131071 / 1023 = 128. The largest
  // product, 65535 * 255, fits in 32 bits.
  return static_cast<std::uint8_t>(maxval == 255 ? v : (v * 255 + maxval / 2) / maxval);
}

}  // namespace

bool is_pnm(ByteSpan b) { return b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' && is_space(b[2]); }

Pixels decode_rgb(ByteSpan bytes, const std::string& what) {
  if (!is_pnm(bytes)) throw ImageError(fmt::format("{}: not a PNM image", what));
  const int type = bytes[1] - '0';
  const bool bitmap = type == 1 || type == 4, colour = type == 3 || type == 6, raw = type >= 4;
  Reader r(bytes, what);
  const std::uint32_t width = r.number("width", 0x7fffffff), height = r.number("height", 0x7fffffff);
  if (width == 0 || height == 0) r.fail("invalid PNM image size");
  check_pixel_bound(width, height, what);
  // Bitmap headers carry no maximum value; asking for one would eat into the pixel data.
  const std::uint32_t maxval = bitmap ? 1 : r.number("maximum value", 65535);
  if (maxval == 0) r.fail("invalid PNM maximum value 0");
  const int samples = colour ? 3 : 1;
  const size_t count = static_cast<size_t>(width) * height;
  Pixels out = make_pixels(static_cast<int>(width), static_cast<int>(height), "RGB", what);
  auto put = [&](size_t pixel, int channel, std::uint8_t v) {
    if (samples == 3) {
      out.data[pixel * 3 + channel] = v;
    } else {
      out.data[pixel * 3] = out.data[pixel * 3 + 1] = out.data[pixel * 3 + 2] = v;
    }
  };
  if (!raw) {
    for (size_t i = 0; i < count; ++i)
      for (int c = 0; c < samples; ++c)
        put(i, c, bitmap ? (r.bit() ? 0 : 255) : scaled(r.number("sample", 65535), maxval));
    return out;
  }
  // Exactly one character is taken, since the first pixel byte may itself look like white space.
  r.end_of_header();
  if (bitmap) {  // rows of bits, each padded to a whole byte, 1 is black
    const size_t row_bytes = (width + 7) / 8;
    const ByteSpan data = r.rest(row_bytes * height);
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        put(static_cast<size_t>(y) * width + x, 0, (data[y * row_bytes + x / 8] >> (7 - x % 8)) & 1 ? 0 : 255);
    return out;
  }
  const size_t sample_bytes = maxval > 255 ? 2 : 1;
  const ByteSpan data = r.rest(count * samples * sample_bytes);
  for (size_t i = 0; i < count; ++i) {
    for (int c = 0; c < samples; ++c) {
      const size_t at = (i * samples + c) * sample_bytes;
      // Two-byte samples store the high byte first, so 2 followed by 0 is 512.
      const std::uint32_t v = sample_bytes == 2 ? (std::uint32_t{data[at]} << 8) | data[at + 1] : data[at];
      put(i, c, scaled(v, maxval));
    }
  }
  return out;
}

Kind kind_from_extension(std::string_view ext) {
  if (ext == ".pbm") return Kind::bitmap;
  if (ext == ".pgm") return Kind::graymap;
  if (ext == ".ppm" || ext == ".pnm" || ext == ".pxm") return Kind::pixmap;
  return Kind::none;
}

std::vector<std::uint8_t> encode(const Pixels& rgb, Kind kind) {
  if (rgb.mode != "RGB") throw ImageError(fmt::format("cannot write mode {} as PNM", rgb.mode));
  if (kind == Kind::none) throw ImageError("no PNM kind to write");
  const char* magic = kind == Kind::bitmap ? "P4" : kind == Kind::graymap ? "P5" : "P6";
  const std::string header = kind == Kind::bitmap ? fmt::format("{}\n{} {}\n", magic, rgb.width, rgb.height)
                                                  : fmt::format("{}\n{} {}\n255\n", magic, rgb.width, rgb.height);
  std::vector<std::uint8_t> out(header.begin(), header.end());
  if (kind == Kind::pixmap) {
    out.insert(out.end(), rgb.data.begin(), rgb.data.end());
    return out;
  }
  // Grey as OpenCV's colour conversion weighs it, in its 15-bit fixed point.
  auto grey = [&](const std::uint8_t* p) {
    // The weights add up to 32768, so white stays 255, and 1 << 14 rounds to nearest: pure red
    // gives 76.
    return static_cast<std::uint8_t>((p[0] * 9798u + p[1] * 19235u + p[2] * 3735u + (1u << 14)) >> 15);
  };
  const size_t row_bytes = kind == Kind::bitmap ? (static_cast<size_t>(rgb.width) + 7) / 8 : rgb.width;
  const size_t start = out.size();
  // A 0 bit means white in a bitmap, so the loop only has to set the black pixels, and the padding
  // bits stay 0.
  out.resize(start + row_bytes * rgb.height, 0);
  for (int y = 0; y < rgb.height; ++y) {
    std::uint8_t* dst = out.data() + start + y * row_bytes;
    const std::uint8_t* src = rgb.row(y);
    for (int x = 0; x < rgb.width; ++x) {
      const std::uint8_t g = grey(src + x * 3);
      if (kind == Kind::graymap) {
        dst[x] = g;
      } else if (g < 128) {
        dst[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));  // black
      }
    }
  }
  return out;
}

}  // namespace tessaweave::pnm
