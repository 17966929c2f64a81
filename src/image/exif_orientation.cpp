/*
 * Finds how a JPEG's pixels are to be turned, and turns them. The first step walks the JPEG's
 * segments to the one carrying EXIF and reads a single tag from the TIFF data in it; malformed
 * data on the way gives 1. The second step builds a new picture by working out, for each output
 * pixel, which input pixel belongs there. No state is kept between calls.
 */
#include "image/exif_orientation.h"

#include <cstring>

namespace tessaweave {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;

// The Orientation value in a TIFF-structured EXIF block (after "Exif\0\0"), or 1.
int orientation_in_tiff(ByteSpan t) {
  if (t.size() < 8) return 1;
  const bool little = t[0] == 'I' && t[1] == 'I';
  if (!little && !(t[0] == 'M' && t[1] == 'M')) return 1;
  auto u16 = [&](size_t at) {
    return static_cast<std::uint16_t>(little ? t[at] | (t[at + 1] << 8) : (t[at] << 8) | t[at + 1]);
  };
  auto u32 = [&](size_t at) {
    return little ? std::uint32_t{t[at]} | (std::uint32_t{t[at + 1]} << 8) | (std::uint32_t{t[at + 2]} << 16) |
                        (std::uint32_t{t[at + 3]} << 24)
                  : (std::uint32_t{t[at]} << 24) | (std::uint32_t{t[at + 1]} << 16) | (std::uint32_t{t[at + 2]} << 8) |
                        std::uint32_t{t[at + 3]};
  };
  if (u16(2) != 42) return 1;
  const std::uint32_t ifd = u32(4);
  // The size is at least 8 here, so the subtraction cannot wrap; the two bytes of the entry count
  // must still fit.
  if (ifd > t.size() - 2) return 1;
  const std::uint32_t entries = u16(ifd);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const size_t at = ifd + 2 + static_cast<size_t>(i) * 12;
    if (at + 12 > t.size()) return 1;
    if (u16(at) != kOrientationTag) continue;
    if (u16(at + 2) != kShortType || u32(at + 4) < 1) return 1;
    // A SHORT sits in the first two bytes of the four-byte value field in either byte order, so no
    // shift is needed.
    const int value = u16(at + 8);
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}

}  // namespace

int jpeg_exif_orientation(ByteSpan b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return 1;
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return 1;
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 1;  // the picture starts: no EXIF before it
    // The length counts its own two bytes but not the marker's: for 16 the body is 14 bytes and
    // the next marker lies 18 bytes on.
    const size_t length = (static_cast<size_t>(b[at + 2]) << 8) | b[at + 3];
    if (length < 2 || at + 2 + length > b.size()) return 1;
    const ByteSpan body = b.subspan(at + 4, length - 2);
    if (marker == 0xE1 && body.size() >= 6 && std::memcmp(body.data(), "Exif\0\0", 6) == 0)
      return orientation_in_tiff(body.subspan(6));
    at += 2 + length;
  }
  return 1;
}

Pixels apply_orientation(const Pixels& in, int orientation) {
  if (orientation < 2 || orientation > 8) return in;
  const int w = in.width, h = in.height;
  const bool swap = orientation >= 5;
  Pixels out = make_pixels(swap ? h : w, swap ? w : h, in.mode, "orientation");
  // Palette pixels are copied as indexes, so the colours have to come along.
  out.palette = in.palette;
  const int ch = in.channels();
  for (int y = 0; y < out.height; ++y) {
    std::uint8_t* dst = out.row(y);
    for (int x = 0; x < out.width; ++x) {
      // Source of output pixel (x, y). For a 4x3 input and orientation 6 the output is 3x4, and
      // (0, 0) reads (0, 2), the bottom left corner.
      int sx = x, sy = y;
      switch (orientation) {
        case 2:  // mirrored left to right
          sx = w - 1 - x;
          break;
        case 3:  // turned half round
          sx = w - 1 - x, sy = h - 1 - y;
          break;
        case 4:  // mirrored top to bottom
          sy = h - 1 - y;
          break;
        case 5:  // mirrored across the main diagonal
          sx = y, sy = x;
          break;
        case 6:  // to be turned a quarter clockwise
          sx = y, sy = h - 1 - x;
          break;
        case 7:  // mirrored across the other diagonal
          sx = w - 1 - y, sy = h - 1 - x;
          break;
        default:  // 8: to be turned a quarter anticlockwise
          sx = w - 1 - y, sy = x;
          break;
      }
      std::memcpy(dst + static_cast<size_t>(x) * ch, in.row(sy) + static_cast<size_t>(sx) * ch, ch);
    }
  }
  return out;
}

}  // namespace tessaweave
