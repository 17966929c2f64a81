/*
 * Turns encoded image bytes into an Image and back. Data is first probed: a header scan per format
 * finds size and mode and rejects areas over kMaxImagePixels, and only then does a codec run.
 * Decoding keeps the pixels as stored and records orientation and profile beside them; upright()
 * applies the orientation when a caller wants it. Encoding checks that the target can store the
 * pixel mode, runs the codec, then embeds the profile. Images are not changed by their transforms,
 * which return new ones.
 */
#include "image/image_io.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/byte_order.h"
#include "base/file_io.h"
#include "image/bmp_codec.h"
#include "image/exif_orientation.h"
#include "image/gif_codec.h"
#include "image/icc_profile.h"
#include "image/ico_codec.h"
#include "image/jpeg_codec.h"
#include "image/png_codec.h"
#include "image/resample.h"
#include "image/tiff_codec.h"
#include "image/webp_codec.h"

namespace tessaweave {

namespace fs = std::filesystem;

namespace {

using Bytes = std::span<const std::uint8_t>;

// Larger files are refused before they are read: no picture within the pixel bound
// needs more than this, even stored without compression.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{1} << 30;

// Reads three bytes without a bounds check; callers call need() first.
std::uint32_t le24(Bytes b, size_t at) { return b[at] | (b[at + 1] << 8) | (std::uint32_t{b[at + 2]} << 16); }

bool starts_with(Bytes b, std::string_view prefix, size_t at = 0) {
  return b.size() >= at + prefix.size() && std::memcmp(b.data() + at, prefix.data(), prefix.size()) == 0;
}

// What the header scan learns: the public header and the largest area a decoder allocates.
struct Probe {
  ImageHeader header;
  // Stays 0 unless the format has a frame whose size is stated apart from the header's, as GIF and
  // ICO do; probe() then bounds the larger of the two areas.
  std::uint64_t largest_frame_pixels = 0;  // the biggest area a decoder will allocate
};

// Being noreturn lets the switches below call it in their default branch without a value to
// return.
[[noreturn]] void bad(const std::string& what, const std::string& reason) {
  throw ImageError(fmt::format("{}: {}", what, reason));
}

// `end` is an offset from the start of the data, one past the last byte about to be read, not a
// count of further bytes.
void need(Bytes b, size_t end, const std::string& what, const char* format) {
  if (b.size() < end) bad(what, fmt::format("truncated {} header", format));
}

// The 33 bytes are the signature (8) and the whole IHDR chunk: length 4, type 4, payload 13, CRC
// 4. Width is therefore at 16, height at 20, depth at 24 and colour type at 25.
Probe probe_png(Bytes b, const std::string& what) {
  need(b, 33, what, "PNG");
  if (be32(b, 8) != 13 || !starts_with(b, "IHDR", 12)) bad(what, "PNG data does not start with an IHDR chunk");
  Probe p;
  p.header.format = ImageFormat::PNG;
  const std::uint32_t w = be32(b, 16), h = be32(b, 20);
  // PNG limits sides to 31 bits, which also makes the casts to int below lossless.
  if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) bad(what, "invalid PNG image size");
  p.header.width = static_cast<int>(w);
  p.header.height = static_cast<int>(h);
  const int depth = b[24];
  switch (b[25]) {
    case 0:
      // Only 1-bit grey has a mode of its own; every other grey depth is reported as "L".
      p.header.mode = depth == 1 ? "1" : "L";
      break;
    case 2:
      p.header.mode = "RGB";
      break;
    case 3:
      p.header.mode = "P";
      break;
    case 4:
      p.header.mode = "LA";
      break;
    case 6:
      p.header.mode = "RGBA";
      break;
    default:
      bad(what, fmt::format("unknown PNG colour type {}", b[25]));
  }
  return p;
}

// Walks the segments from just after the SOI marker to the first frame header, which holds the
// size. Each pass either moves forward, returns or throws, and need() stops it at the end of the
// data.
Probe probe_jpeg(Bytes b, const std::string& what) {
  size_t at = 2;
  while (true) {
    // Stray bytes before a marker, fill bytes and stuffed zeros are skipped, as libjpeg
    // skips them (with a warning).
    while (true) {
      while (at < b.size() && b[at] != 0xFF) ++at;
      while (at + 1 < b.size() && b[at + 1] == 0xFF) ++at;  // fill bytes
      // Also the exit when no 0xFF is left: `at` has then reached the end and the check throws.
      need(b, at + 2, what, "JPEG");
      if (b[at + 1] != 0x00) break;
      at += 2;
    }
    const std::uint8_t marker = b[at + 1];
    at += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    // Scan data or the end of the image before any frame header leaves no size to report.
    if (marker == 0xD9 || marker == 0xDA) bad(what, "JPEG data has no frame header");
    need(b, at + 2, what, "JPEG");
    const size_t length = be16(b, at);
    if (length < 2) bad(what, "corrupt JPEG segment length");
    // The range C0 to CF holds the frame headers except for C4 (Huffman tables), C8 (reserved) and
    // CC (arithmetic coding conditions).
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      // Counted from the length field: length 2, precision 1, height 2, width 2, component count
      // 1. Height comes before width.
      need(b, at + 8, what, "JPEG");
      Probe p;
      p.header.format = ImageFormat::JPEG;
      p.header.height = be16(b, at + 3);
      p.header.width = be16(b, at + 5);
      if (p.header.width == 0 || p.header.height == 0) bad(what, "invalid JPEG image size");
      switch (b[at + 7]) {
        case 1:
          p.header.mode = "L";
          break;
        case 3:
          p.header.mode = "RGB";
          break;
        case 4:
          p.header.mode = "CMYK";
          break;
        default:
          bad(what, fmt::format("unsupported JPEG with {} components", b[at + 7]));
      }
      return p;
    }
    // The length includes its own two bytes, where `at` stands, so this lands on the next marker.
    // A length past the end is caught by need() on the next pass.
    at += length;
  }
}

Probe probe_gif(Bytes b, const std::string& what) {
  // The signature (6) and the logical screen descriptor (7).
  need(b, 13, what, "GIF");
  Probe p;
  p.header.format = ImageFormat::GIF;
  p.header.mode = "P";
  p.header.width = le16(b, 6);
  p.header.height = le16(b, 8);
  size_t at = 13;
  // The low three bits give the colour table's size as a power of two: 7 means 2^8 = 256 entries
  // of 3 bytes, so 768 bytes are skipped.
  if (b[10] & 0x80) at += 3u * (1u << ((b[10] & 0x07) + 1));
  while (true) {
    if (at >= b.size()) bad(what, "truncated GIF: no image frame before the end of the data");
    const std::uint8_t block = b[at];
    if (block == 0x3B) bad(what, "the GIF holds no image frames");
    if (block == 0x21) {  // extension: label, then sub-blocks up to an empty one
      at += 2;
      while (true) {
        if (at >= b.size()) bad(what, "truncated GIF extension");
        const size_t n = b[at];
        at += 1 + n;
        if (n == 0) break;
      }
      continue;
    }
    if (block != 0x2C) bad(what, fmt::format("corrupt GIF block 0x{:02X}", block));
    // The image descriptor is 10 bytes: separator, left, top, width, height and flags.
    need(b, at + 10, what, "GIF image");
    const std::uint64_t fw = le16(b, at + 5), fh = le16(b, at + 7);
    if (fw == 0 || fh == 0) bad(what, "invalid GIF frame size");
    // A screen with a zero side takes the first frame's size for both sides.
    if (p.header.width == 0 || p.header.height == 0) {
      p.header.width = static_cast<int>(fw);
      p.header.height = static_cast<int>(fh);
    }
    p.largest_frame_pixels = std::max<std::uint64_t>(fw * fh, 0);
    return p;
  }
}

Probe probe_bmp(Bytes b, const std::string& what) {
  const bmp::Header h = bmp::read_header(b, what);
  Probe p;
  p.header = {ImageFormat::BMP, h.width, h.height, h.mode};
  return p;
}

Probe probe_webp(Bytes b, const std::string& what) {
  // Each layout needs only its own header: a lossless one ends 25 bytes in.
  need(b, 16, what, "WebP");
  // The tag of the first chunk at 12 picks the layout. The other two read up to byte 29: the VP8
  // height ends there, and so does the VP8X canvas height.
  need(b, starts_with(b, "VP8L", 12) ? 25 : 30, what, "WebP");
  Probe p;
  p.header.format = ImageFormat::WEBP;
  if (starts_with(b, "VP8 ", 12)) {
    // The fixed start code of a VP8 key frame, which follows its 3-byte frame tag.
    if (b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A) bad(what, "corrupt WebP (VP8) frame header");
    // The top two bits of each 16-bit field are a scaling hint, not part of the size.
    p.header.width = le16(b, 26) & 0x3FFF;
    p.header.height = le16(b, 28) & 0x3FFF;
    p.header.mode = "RGB";
  } else if (starts_with(b, "VP8L", 12)) {
    if (b[20] != 0x2F) bad(what, "corrupt WebP (VP8L) header");
    // One little-endian word packs both sides less one in 14 bits each, then the alpha flag: a low
    // field of 639 means a width of 640.
    const std::uint32_t bits = le32(b, 21);
    p.header.width = static_cast<int>((bits & 0x3FFF) + 1);
    p.header.height = static_cast<int>(((bits >> 14) & 0x3FFF) + 1);
    p.header.mode = ((bits >> 28) & 1) ? "RGBA" : "RGB";
  } else if (starts_with(b, "VP8X", 12)) {
    p.header.width = static_cast<int>(le24(b, 24) + 1);
    p.header.height = static_cast<int>(le24(b, 27) + 1);
    p.header.mode = (b[20] & 0x10) ? "RGBA" : "RGB";
  } else {
    bad(what, "unknown WebP chunk layout");
  }
  if (p.header.width <= 0 || p.header.height <= 0) bad(what, "invalid WebP image size");
  return p;
}

// Reports the directory's size as the header, but bounds the area by what the chosen entry's own
// PNG or bitmap header claims, since the directory cannot express more than 256 a side and the
// entry can.
Probe probe_ico(Bytes b, const std::string& what) {
  const ico::Entry entry = ico::largest_entry(b, what);
  Probe p;
  p.header = {ImageFormat::ICO, entry.width, entry.height, "RGBA"};
  // The entry's own header gives the size the decoder will allocate.
  const Bytes data = b.subspan(entry.offset, entry.length);
  if (starts_with(data, "\x89PNG\r\n\x1a\n")) {
    const Probe inner = probe_png(data, what);
    p.largest_frame_pixels = static_cast<std::uint64_t>(inner.header.width) * inner.header.height;
  } else if (data.size() >= 16) {
    const auto w = static_cast<std::int32_t>(le32(data, 4));
    const auto h = static_cast<std::int32_t>(le32(data, 8));
    // A negative height marks rows stored top down, so only zero is invalid. INT32_MIN is refused
    // because negating it would overflow.
    if (w <= 0 || h == 0 || h == INT32_MIN) bad(what, "invalid ICO bitmap size");
    // The stored height usually covers picture and mask together, so a 32 x 32 icon with a height
    // of 64 counts as 2048 pixels here.
    p.largest_frame_pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h < 0 ? -h : h);
  } else {
    bad(what, "truncated ICO image data");
  }
  return p;
}

// The gate in front of the decoders: sniffs the format, scans its header, then applies the pixel
// limit. No codec's decode runs unless this returns.
Probe probe(Bytes b, const std::string& what) {
  if (b.empty()) bad(what, "the file is empty");
  const auto format = sniff_format(b);
  if (!format) bad(what, "not a recognised image (JPEG, PNG, GIF, BMP, WEBP or ICO)");
  Probe p;
  switch (*format) {
    case ImageFormat::JPEG:
      p = probe_jpeg(b, what);
      break;
    case ImageFormat::PNG:
      p = probe_png(b, what);
      break;
    case ImageFormat::GIF:
      p = probe_gif(b, what);
      break;
    case ImageFormat::BMP:
      p = probe_bmp(b, what);
      break;
    case ImageFormat::WEBP:
      p = probe_webp(b, what);
      break;
    case ImageFormat::ICO:
      p = probe_ico(b, what);
      break;
    case ImageFormat::TIFF: {
      const tiff::Header h = tiff::read_header(b, what);
      p.header = {ImageFormat::TIFF, h.width, h.height, h.mode};
      break;
    }
  }
  // Multiplied in 64 bits, since two valid int sides can overflow 32.
  const std::uint64_t pixels = std::max(
      static_cast<std::uint64_t>(p.header.width) * static_cast<std::uint64_t>(p.header.height), p.largest_frame_pixels);
  if (pixels > kMaxImagePixels)
    bad(what, fmt::format("the image claims {}x{} pixels, more than the limit of {} pixels", p.header.width,
                          p.header.height, kMaxImagePixels));
  return p;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  try {
    return read_file_bytes(path, kMaxFileBytes);
  } catch (const FileError& e) {
    // The text names 1 GiB, so it has to change together with kMaxFileBytes. Other file errors
    // keep their own message, and callers see just ImageError.
    if (e.kind() == FileError::Kind::too_large)
      throw ImageError(fmt::format("cannot open {}: the file is larger than 1 GiB", path.string()));
    throw ImageError(e.what());
  }
}

// The minimum sides matter to JPEG alone, which can decode at a reduced scale; the other codecs
// are not given them.
Pixels decode_probed(Bytes bytes, const Probe& p, const std::string& what, int min_width, int min_height) {
  switch (p.header.format) {
    case ImageFormat::JPEG:
      return jpeg::decode(bytes, what, min_width, min_height);
    case ImageFormat::PNG:
      return png::decode(bytes, what);
    case ImageFormat::GIF:
      return gif::decode(bytes, what);
    case ImageFormat::BMP:
      return bmp::decode(bytes, what);
    case ImageFormat::WEBP:
      return webp::decode(bytes, what);
    case ImageFormat::ICO:
      return ico::decode(bytes, what);
    case ImageFormat::TIFF:
      return tiff::decode(bytes, what);
  }
  throw ImageError(fmt::format("{}: unknown image format", what));
}

// Probing comes first so that an oversized claim is refused before pixels are allocated. The
// minimums default to 0, the value passed when no reduced size was asked for.
Image decode(Bytes bytes, const std::string& what, int min_width = 0, int min_height = 0) {
  const Probe p = probe(bytes, what);
  Image image(decode_probed(bytes, p, what, min_width, min_height), p.header.format);
  // The tag is only recorded; the pixels stay in stored order until upright().
  image.set_exif_orientation(exif_orientation_tag(bytes));
  // TIFF keeps its profile in a tag of its own, which libtiff reads.
  image.set_icc_profile(p.header.format == ImageFormat::TIFF ? tiff::read_icc(bytes) : read_icc_profile(bytes));
  return image;
}

// The colours of an "RGBA" or "LA" picture: "RGB" or "L".
Pixels without_alpha(const Pixels& in) {
  if (in.mode == "RGBA") return to_rgb(in);
  Pixels out = make_pixels(in.width, in.height, "L", "conversion");
  // "LA" interleaves grey and alpha, so the grey of pixel i is at 2 * i.
  for (size_t i = 0; i < out.data.size(); ++i) out.data[i] = in.data[2 * i];
  return out;
}

std::string describe(Bytes bytes) { return fmt::format("image data ({} bytes)", bytes.size()); }

}  // namespace

ImageHeader read_header(const fs::path& path) {
  // Nearly every header sits in the first kilobytes; only a JPEG frame header behind large
  // metadata segments, an ICO entry far into the file or a long GIF needs the whole file.
  constexpr std::size_t kHeaderProbeBytes = 64 * 1024;
  FilePrefix head;
  try {
    head = read_file_prefix(path, kHeaderProbeBytes);
  } catch (const FileError& e) {
    throw ImageError(e.what());
  }
  // With a complete prefix this attempt is skipped, as the probe below would see the same bytes.
  // With a cut one, any failure may be due to the cut, so only the verdict on the whole file is
  // reported.
  if (!head.complete()) {
    try {
      return probe(head.bytes, path.string()).header;
    } catch (const ImageError&) {
      // The probe ran past the prefix: judge on the whole file below.
    }
  }
  const auto bytes = head.complete() ? std::move(head.bytes) : read_bytes(path);
  return probe(bytes, path.string()).header;
}

ImageHeader read_header(std::span<const std::uint8_t> bytes) { return probe(bytes, describe(bytes)).header; }

ImageHeader read_header(std::span<const std::uint8_t> bytes, const std::string& name) {
  return probe(bytes, name).header;
}

namespace {

// Walks the block structure without decoding and stops at the second image descriptor. Truncated
// or unknown blocks answer false instead of throwing, unlike probe_gif.
bool gif_has_second_frame(Bytes b) {
  if (b.size() < 13) return false;
  size_t at = 13;
  if (b[10] & 0x80) at += 3u * (1u << ((b[10] & 0x07) + 1));
  int frames = 0;
  while (at < b.size()) {
    const std::uint8_t block = b[at];
    if (block == 0x3B) return false;
    if (block == 0x21) {
      // Skips the introducer and the label; an extension's content is sub-blocks, handled by the
      // shared loop below.
      at += 2;
    } else if (block == 0x2C) {
      if (++frames > 1) return true;
      if (at + 10 > b.size()) return false;
      const std::uint8_t flags = b[at + 9];
      at += 10;
      // A frame's own colour table uses the same size code as the global one: a code of 1 means 4
      // entries, 12 bytes.
      if (flags & 0x80) at += 3u * (1u << ((flags & 0x07) + 1));
      ++at;  // LZW minimum code size
    } else {
      return false;
    }
    // Sub-blocks up to an empty one.
    while (true) {
      if (at >= b.size()) return false;
      const size_t n = b[at];
      at += 1 + n;
      if (n == 0) break;
    }
  }
  return false;
}

// Byte 20 holds the VP8X flags, where 0x02 marks animation; the simple layouts cannot be animated.
bool webp_is_animated(Bytes b) { return b.size() >= 21 && starts_with(b, "VP8X", 12) && (b[20] & 0x02) != 0; }

// An APNG announces its frames in an acTL chunk before the image data.
bool png_is_animated(Bytes b) {
  size_t at = 8;
  while (at + 8 <= b.size()) {
    const std::uint32_t length = be32(b, at);
    if (starts_with(b, "IDAT", at + 4) || starts_with(b, "IEND", at + 4)) return false;
    // The frame count is the first field of acTL. A count of 1 is a still picture, so it does not
    // qualify.
    if (starts_with(b, "acTL", at + 4)) return at + 12 <= b.size() && be32(b, at + 8) > 1;
    if (length > b.size() - at - 8) return false;
    at += 12 + static_cast<size_t>(length);
  }
  return false;
}

}  // namespace

bool is_animated(std::span<const std::uint8_t> bytes) {
  // Unrecognised data is mapped to BMP merely to reach the default branch, which answers false.
  switch (sniff_format(bytes).value_or(ImageFormat::BMP)) {
    case ImageFormat::GIF:
      return gif_has_second_frame(bytes);
    case ImageFormat::WEBP:
      return webp_is_animated(bytes);
    case ImageFormat::PNG:
      return png_is_animated(bytes);
    default:
      return false;
  }
}

// Shrinks `source` to fit inside `box` with its aspect ratio, and never enlarges. 1000 x 667 in
// 128 x 128: the aspect is about 1.499, so the width stays 128 and the height is 85.38; 85 gives
// 1.506 and 86 gives 1.488, so the nearer ratio, 85, wins.
FitSize fit_within(FitSize source, FitSize box) {
  if (box.width <= 0 || box.height <= 0) throw ImageError(fmt::format("invalid size {}x{}", box.width, box.height));
  if (box.width >= source.width && box.height >= source.height) return source;
  const double aspect = static_cast<double>(source.width) / source.height;
  // Chooses between the two neighbouring integers by the ratio each would give, not by plain
  // rounding, and keeps at least 1.
  auto round_aspect = [](double number, auto key) {
    const double lo = std::floor(number), hi = std::ceil(number);
    const double pick = key(hi) < key(lo) ? hi : lo;  // the lower one on a tie
    return std::max(static_cast<int>(pick), 1);
  };
  FitSize out = box;
  const double x = box.width, y = box.height;
  if (x / y >= aspect) {
    out.width = round_aspect(y * aspect, [&](double n) { return std::abs(aspect - n / y); });
  } else {
    // The zero case avoids dividing by 0: 1000 x 1 in a box of 128 gives a height of 0.128, the
    // floor 0 is picked, and the clamp makes it 1.
    out.height = round_aspect(x / aspect, [&](double n) { return n == 0 ? 0.0 : std::abs(aspect - x / n); });
  }
  return out;
}

// --- Image ---

Image::Image(Pixels pixels, std::optional<ImageFormat> source_format)
    : pixels_(std::move(pixels)), format_(source_format) {}

Image Image::decode_file(const fs::path& path) { return decode(read_bytes(path), path.string()); }

Image Image::decode_file(const fs::path& path, int min_width, int min_height) {
  // Raised to at least 1, so a zero or negative minimum from the caller does not turn into the 0
  // of the plain overload.
  return decode(read_bytes(path), path.string(), std::max(min_width, 1), std::max(min_height, 1));
}

Image Image::decode_bytes(std::span<const std::uint8_t> bytes) { return decode(bytes, describe(bytes)); }

Image Image::decode_bytes(std::span<const std::uint8_t> bytes, const std::string& name, int min_width, int min_height) {
  return decode(bytes, name, min_width, min_height);
}

// The result carries no orientation of its own, so calling this again turns nothing twice. A
// missing tag counts as 1, meaning as stored.
Image Image::upright() const {
  Image out(apply_orientation(pixels_, orientation_.value_or(1)), format_);
  out.icc_profile_ = icc_profile_;
  return out;
}

// The size refers to the stored sides, before any turning: the orientation is carried over, and
// upright() may still swap width and height.
Image Image::resized_exact(int width, int height) const {
  if (width <= 0 || height <= 0) throw ImageError(fmt::format("invalid size {}x{}", width, height));
  Image out(resample(pixels_, width, height), format_);
  out.orientation_ = orientation_;
  out.icc_profile_ = icc_profile_;
  return out;
}

// The size goes to the resampler as given; callers who want the aspect ratio kept work it out
// first, for example with fit_within.
Image Image::thumbnail(int width, int height) const {
  if (width <= 0 || height <= 0) throw ImageError(fmt::format("invalid thumbnail size {}x{}", width, height));
  Image out(resample(pixels_, width, height), format_);
  out.orientation_ = orientation_;
  out.icc_profile_ = icc_profile_;
  return out;
}

RgbaImage Image::to_rgba() const {
  // Qualified because the member of the same name hides the free function.
  Pixels rgba = tessaweave::to_rgba(pixels_);
  return RgbaImage{rgba.width, rgba.height, std::move(rgba.data)};
}

std::vector<std::uint8_t> Image::encode(ImageFormat format, const EncodeOptions& options) const {
  const std::string& m = pixels_.mode;
  if (format == ImageFormat::JPEG && pixels_.alpha_is_colour_key && (m == "RGBA" || m == "LA"))
    return Image(without_alpha(pixels_), format_).encode(format, options);
  // Modes are refused here, not converted: a "CMYK" picture cannot become a PNG, nor a "P" one a
  // TIFF, unless the caller converts it first.
  bool writable = true;
  switch (format) {
    case ImageFormat::JPEG:
      writable = m == "RGB" || m == "L" || m == "CMYK" || m == "1";
      break;
    case ImageFormat::PNG:
      writable = m != "CMYK";
      break;
    case ImageFormat::BMP:
      writable = m == "RGB" || m == "RGBA" || m == "L" || m == "P" || m == "1";
      break;
    case ImageFormat::ICO:
      writable = m != "CMYK";
      break;
    case ImageFormat::TIFF:
      writable = m == "RGB" || m == "L";
      break;
    case ImageFormat::GIF:
    case ImageFormat::WEBP:
      break;
  }
  if (!writable) throw ImageError(fmt::format("cannot write mode {} as {}", m, format_name(format)));
  // For TIFF the profile has already gone into the codec, and embed_icc_profile returns the bytes
  // as they are; GIF, BMP and ICO output carries none.
  return embed_icc_profile(_encode_pixels(format, options), format, icc_profile_);
}

// Relies on encode() having checked the mode. The quality option reaches JPEG (75 when unset) and
// WebP (80 when unset) alone.
std::vector<std::uint8_t> Image::_encode_pixels(ImageFormat format, const EncodeOptions& options) const {
  switch (format) {
    case ImageFormat::JPEG:
      return jpeg::encode(pixels_, options.quality.value_or(75), options.optimize);
    case ImageFormat::PNG:
      return png::encode(pixels_);
    case ImageFormat::GIF:
      return gif::encode(pixels_);
    case ImageFormat::BMP:
      return bmp::encode(pixels_);
    case ImageFormat::WEBP:
      return webp::encode(pixels_, static_cast<float>(options.quality.value_or(80)));
    case ImageFormat::TIFF:
      return tiff::encode(pixels_, icc_profile_);
    case ImageFormat::ICO: {
      if (width() <= 256 && height() <= 256) return ico::encode({pixels_});
      // Too large for one entry: Pillow's standard sizes, each the picture shrunk to fit,
      // by our own filter so that the write-back of an edited icon needs no program module.
      std::vector<Pixels> frames;
      for (int side : {16, 24, 32, 48, 64, 128, 256}) {
        // A size is skipped when either side of the picture is shorter, so nothing is enlarged:
        // 300 x 40 yields entries for 16, 24 and 32, the last being 32 x 4.
        if (side > width() || side > height()) continue;
        const FitSize size = fit_within({width(), height()}, {side, side});
        frames.push_back(resample_separable(pixels_, size.width, size.height));
      }
      // For example 300 x 10: its short side is below 16, so every size was skipped, and it
      // becomes a single 256 x 9 entry.
      if (frames.empty()) {  // a sliver: one entry shrunk to fit 256 x 256
        const FitSize size = fit_within({width(), height()}, {256, 256});
        frames.push_back(resample_separable(pixels_, size.width, size.height));
      }
      return ico::encode(frames);
    }
  }
  throw ImageError("unknown image format");
}

RgbaImage thumbnail_rgba(const fs::path& path, int width, int height) {
  if (width <= 0 || height <= 0) throw ImageError(fmt::format("invalid thumbnail size {}x{}", width, height));
  const auto bytes = read_bytes(path);
  // A reduced-scale decode keeps the stored sides at least as large as the upright ones asked.
  const bool swaps = orientation_swaps_sides(exif_orientation(bytes));
  const Image image = decode(bytes, path.string(), swaps ? height : width, swaps ? width : height);
  // Turned upright first, so that width and height mean the sides as seen.
  return thumbnail_rgba(image.upright(), width, height);
}

// Scales the pixels as they stand and ignores the image's orientation, so a caller with a tagged
// picture passes upright() of it. The result is exactly width x height.
RgbaImage thumbnail_rgba(const Image& image, int width, int height) {
  if (width <= 0 || height <= 0) throw ImageError(fmt::format("invalid thumbnail size {}x{}", width, height));
  return Image(resample_separable(image.pixels(), width, height)).to_rgba();
}

}  // namespace tessaweave
