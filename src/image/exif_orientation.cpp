/*
 * Finds the Orientation value in encoded JPEG, PNG or WebP bytes and turns decoded pixels by it.
 * The container is recognised by its signature, its segments or chunks are walked to the EXIF
 * block, and the first directory of that block is searched for the tag; damage on the way ends the
 * search with an empty span or nullopt. Two further functions judge an edited picture against its
 * original, one from sides and tags alone, the other by comparing small grey copies of the pixels.
 * No state is kept between calls.
 */
#include "image/exif_orientation.h"

#include "image/resample.h"

#include <cmath>
#include <cstring>
#include <vector>
#include <string_view>

namespace tessaweave {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;

// The Orientation value in a TIFF-structured EXIF block (after "Exif\0\0").
std::optional<int> orientation_in_tiff(ByteSpan t) {
  if (t.size() < 8) return std::nullopt;
  const bool little = t[0] == 'I' && t[1] == 'I';
  if (!little && !(t[0] == 'M' && t[1] == 'M')) return std::nullopt;
  // Neither reader checks bounds, so the caller must have made sure that the bytes are there.
  auto u16 = [&](size_t at) {
    return static_cast<std::uint16_t>(little ? t[at] | (t[at + 1] << 8) : (t[at] << 8) | t[at + 1]);
  };
  auto u32 = [&](size_t at) {
    return little ? std::uint32_t{t[at]} | (std::uint32_t{t[at + 1]} << 8) | (std::uint32_t{t[at + 2]} << 16) |
                        (std::uint32_t{t[at + 3]} << 24)
                  : (std::uint32_t{t[at]} << 24) | (std::uint32_t{t[at + 1]} << 16) | (std::uint32_t{t[at + 2]} << 8) |
                        std::uint32_t{t[at + 3]};
  };
  // Read in the byte order just chosen: a block whose mark contradicts its data gives 10752
  // instead of 42 and is refused.
  if (u16(2) != 42) return std::nullopt;
  const std::uint32_t ifd = u32(4);
  // Leaves room for the two-byte entry count. The subtraction cannot wrap, because at least 8
  // bytes are present.
  if (ifd > t.size() - 2) return std::nullopt;
  const std::uint32_t entries = u16(ifd);
  for (std::uint32_t i = 0; i < entries; ++i) {
    // Entries are 12 bytes: tag, type, 4-byte count, then the value field at offset 8.
    const size_t at = ifd + 2 + static_cast<size_t>(i) * 12;
    if (at + 12 > t.size()) return std::nullopt;
    if (u16(at) != kOrientationTag) continue;
    if (u16(at + 2) != kShortType || u32(at + 4) < 1) return std::nullopt;
    // A short sits in the first two bytes of the four-byte value field in either byte order, so
    // u16 is right here and u32 would not be.
    const int value = u16(at + 8);
    if (value >= 1 && value <= 8) return value;
    return std::nullopt;
  }
  return std::nullopt;
}

bool starts_with(ByteSpan b, std::string_view prefix, size_t at = 0) {
  return b.size() >= at + prefix.size() && std::memcmp(b.data() + at, prefix.data(), prefix.size()) == 0;
}

// The length is given because the two zero bytes belong to the identifier; without it the view
// would stop after "Exif".
constexpr std::string_view kExifId{"Exif\0\0", 6};

ByteSpan jpeg_exif(ByteSpan b) {
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return {};
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return {};  // the picture starts: no EXIF before it
    const size_t length = (static_cast<size_t>(b[at + 2]) << 8) | b[at + 3];
    // The length counts its own two bytes, so less than 2 would wrap the subtraction below. With
    // 16, the body is 14 bytes and the next marker is 18 bytes on.
    if (length < 2 || at + 2 + length > b.size()) return {};
    const ByteSpan body = b.subspan(at + 4, length - 2);
    // APP1 also carries other data such as XMP, so the marker alone is not enough.
    if (marker == 0xE1 && starts_with(body, kExifId)) return body.subspan(kExifId.size());
    at += 2 + length;
  }
  return {};
}

std::uint32_t be32_at(ByteSpan b, size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

std::uint32_t le32_at(ByteSpan b, size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}

// eXIf may stand before or after the pixel data.
ByteSpan png_exif(ByteSpan b) {
  size_t at = 8;
  while (at + 12 <= b.size()) {
    const std::uint32_t length = be32_at(b, at);
    // Compared by subtraction so that a huge length cannot overflow a sum; the loop condition
    // keeps the right side from wrapping. The 12 bytes are length, type and CRC, which the length
    // field leaves out.
    if (length > b.size() - at - 12) return {};
    if (starts_with(b, "eXIf", at + 4)) return b.subspan(at + 8, length);
    if (starts_with(b, "IEND", at + 4)) return {};
    at += 12 + length;
  }
  return {};
}

ByteSpan webp_exif(ByteSpan b) {
  size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::uint32_t size = le32_at(b, at + 4);
    if (size > b.size() - at - 8) return {};
    if (starts_with(b, "EXIF", at)) {
      const ByteSpan body = b.subspan(at + 8, size);
      // The block may start with the JPEG-style identifier or directly with the TIFF header; both
      // end up as the latter.
      return starts_with(body, kExifId) ? body.subspan(kExifId.size()) : body;
    }
    // RIFF chunks are padded to even size, and the size field omits the pad byte: 5 bytes of data
    // advance by 14.
    at += 8 + size + (size & 1);
  }
  return {};
}

}  // namespace

ByteSpan find_exif_block(ByteSpan b) {
  if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8) return jpeg_exif(b);
  if (starts_with(b, "\x89PNG\r\n\x1a\n")) return png_exif(b);
  if (starts_with(b, "RIFF") && starts_with(b, "WEBP", 8)) return webp_exif(b);
  return {};
}

std::optional<int> exif_orientation_tag(ByteSpan data) {
  const ByteSpan tiff = find_exif_block(data);
  if (tiff.empty()) return std::nullopt;
  return orientation_in_tiff(tiff);
}

int exif_orientation(ByteSpan data) { return exif_orientation_tag(data).value_or(1); }

int orientation_for_result(std::optional<int> result_tag, int result_width, int result_height, int original_tag,
                           int original_width, int original_height) {
  if (result_tag) return *result_tag;
  if (!orientation_swaps_sides(original_tag)) return original_tag;  // stored and upright proportions agree
  if (result_width == result_height || original_width == original_height) return original_tag;
  // An original stored 4000x3000 with tag 6 and a result of 2000x1500 keep tag 6; a result of
  // 1500x2000 gives 1, since turning it again would lay it on its side.
  const bool same_as_stored = (result_width > result_height) == (original_width > original_height);
  return same_as_stored ? original_tag : 1;
}

namespace {

constexpr int kCompareSide = 16;

// Grey values of a picture shrunk to kCompareSide square, mean removed.
std::vector<double> grey_signature(const Pixels& in) {
  const Pixels small = to_rgb(resample_separable(to_rgb(in), kCompareSide, kCompareSide));
  std::vector<double> out(static_cast<size_t>(kCompareSide) * kCompareSide);
  double sum = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t* p = &small.data[i * 3];
    out[i] = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    sum += out[i];
  }
  for (double& v : out) v -= sum / static_cast<double>(out.size());
  return out;
}

double correlation_size(const std::vector<double>& a, const std::vector<double>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) ab += a[i] * b[i], aa += a[i] * a[i], bb += b[i] * b[i];
  // A flat picture has no variation to compare; 0.0 avoids the division by zero and counts as no
  // match.
  return aa > 0 && bb > 0 ? std::abs(ab) / std::sqrt(aa * bb) : 0.0;
}

}  // namespace

bool result_matches_upright(const Pixels& result, const Pixels& original_stored, int original_tag) {
  if (original_tag < 2 || original_tag > 8) return false;
  constexpr double kClearMargin = 0.25;
  const auto edited = grey_signature(result);
  const double as_stored = correlation_size(edited, grey_signature(original_stored));
  const double as_upright = correlation_size(edited, grey_signature(apply_orientation(original_stored, original_tag)));
  // Both values lie between 0 and 1. Upright 0.9 against stored 0.6 passes, 0.7 against 0.5 does
  // not.
  return as_upright > as_stored + kClearMargin;
}

Pixels apply_orientation(const Pixels& in, int orientation) {
  if (orientation < 2 || orientation > 8) return in;
  const int w = in.width, h = in.height;
  const bool swap = orientation >= 5;
  Pixels out = make_pixels(swap ? h : w, swap ? w : h, in.mode, "orientation");
  out.palette = in.palette;
  const int ch = in.channels();
  for (int y = 0; y < out.height; ++y) {
    std::uint8_t* dst = out.row(y);
    for (int x = 0; x < out.width; ++x) {
      // The loops run over the output and look up the source pixel, so every output pixel is
      // written once. For 6 with a 4x3 input, the output is 3x4 and its top left pixel comes from
      // (0, 2), the stored bottom left.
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
