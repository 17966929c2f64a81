#include "image/image_io.h"

#include "base/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "image/magick_wrapper.h"

namespace tessaweave {

namespace fs = std::filesystem;

namespace {

using Bytes = std::span<const std::uint8_t>;

// Larger files are refused before they are read: no picture within the pixel bound
// needs more than this, even stored without compression.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{1} << 30;

std::uint16_t le16(Bytes b, size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
std::uint32_t le24(Bytes b, size_t at) { return b[at] | (b[at + 1] << 8) | (std::uint32_t{b[at + 2]} << 16); }
std::uint32_t le32(Bytes b, size_t at) { return le24(b, at) | (std::uint32_t{b[at + 3]} << 24); }
std::uint16_t be16(Bytes b, size_t at) { return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]); }
std::uint32_t be32(Bytes b, size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

bool starts_with(Bytes b, std::string_view prefix, size_t at = 0) {
  return b.size() >= at + prefix.size() && std::memcmp(b.data() + at, prefix.data(), prefix.size()) == 0;
}

// What the header scan learns: the public header plus where an ICO's chosen entry lies.
struct Probe {
  ImageHeader header;
  std::uint64_t largest_frame_pixels = 0;  // the biggest area a decoder will allocate
  size_t ico_entry = 0;                    // index of the largest ICO entry
  size_t ico_offset = 0;
  size_t ico_length = 0;
};

[[noreturn]] void bad(const std::string& what, const std::string& reason) {
  throw ImageError(fmt::format("{}: {}", what, reason));
}

void need(Bytes b, size_t end, const std::string& what, const char* format) {
  if (b.size() < end) bad(what, fmt::format("truncated {} header", format));
}

Probe probe_png(Bytes b, const std::string& what) {
  need(b, 33, what, "PNG");
  if (be32(b, 8) != 13 || !starts_with(b, "IHDR", 12)) bad(what, "PNG data does not start with an IHDR chunk");
  Probe p;
  p.header.format = ImageFormat::PNG;
  const std::uint32_t w = be32(b, 16), h = be32(b, 20);
  if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) bad(what, "invalid PNG image size");
  p.header.width = static_cast<int>(w);
  p.header.height = static_cast<int>(h);
  const int depth = b[24];
  switch (b[25]) {
    case 0: p.header.mode = depth == 1 ? "1" : "L"; break;
    case 2: p.header.mode = "RGB"; break;
    case 3: p.header.mode = "P"; break;
    case 4: p.header.mode = "LA"; break;
    case 6: p.header.mode = "RGBA"; break;
    default: bad(what, fmt::format("unknown PNG colour type {}", b[25]));
  }
  return p;
}

Probe probe_jpeg(Bytes b, const std::string& what) {
  size_t at = 2;
  while (true) {
    need(b, at + 2, what, "JPEG");
    if (b[at] != 0xFF) bad(what, "corrupt JPEG marker sequence");
    while (at + 1 < b.size() && b[at + 1] == 0xFF) ++at;  // fill bytes
    need(b, at + 2, what, "JPEG");
    const std::uint8_t marker = b[at + 1];
    at += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) bad(what, "JPEG data has no frame header");
    need(b, at + 2, what, "JPEG");
    const size_t length = be16(b, at);
    if (length < 2) bad(what, "corrupt JPEG segment length");
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      need(b, at + 8, what, "JPEG");
      Probe p;
      p.header.format = ImageFormat::JPEG;
      p.header.height = be16(b, at + 3);
      p.header.width = be16(b, at + 5);
      if (p.header.width == 0 || p.header.height == 0) bad(what, "invalid JPEG image size");
      switch (b[at + 7]) {
        case 1: p.header.mode = "L"; break;
        case 3: p.header.mode = "RGB"; break;
        case 4: p.header.mode = "CMYK"; break;
        default: bad(what, fmt::format("unsupported JPEG with {} components", b[at + 7]));
      }
      return p;
    }
    at += length;
  }
}

Probe probe_gif(Bytes b, const std::string& what) {
  need(b, 13, what, "GIF");
  Probe p;
  p.header.format = ImageFormat::GIF;
  p.header.mode = "P";
  p.header.width = le16(b, 6);
  p.header.height = le16(b, 8);
  size_t at = 13;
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
    need(b, at + 10, what, "GIF image");
    const std::uint64_t fw = le16(b, at + 5), fh = le16(b, at + 7);
    if (fw == 0 || fh == 0) bad(what, "invalid GIF frame size");
    if (p.header.width == 0 || p.header.height == 0) {
      p.header.width = static_cast<int>(fw);
      p.header.height = static_cast<int>(fh);
    }
    p.largest_frame_pixels = std::max<std::uint64_t>(fw * fh, 0);
    return p;
  }
}

Probe probe_bmp(Bytes b, const std::string& what) {
  need(b, 18, what, "BMP");
  const std::uint32_t dib = le32(b, 14);
  Probe p;
  p.header.format = ImageFormat::BMP;
  int bits = 0;
  if (dib == 12) {
    need(b, 26, what, "BMP");
    p.header.width = le16(b, 18);
    p.header.height = le16(b, 20);
    bits = le16(b, 24);
  } else if (dib >= 40 && dib <= 124) {
    need(b, 14 + 40, what, "BMP");
    const auto w = static_cast<std::int32_t>(le32(b, 18));
    const auto h = static_cast<std::int32_t>(le32(b, 22));
    if (w <= 0 || h == 0 || h == INT32_MIN) bad(what, "invalid BMP image size");
    p.header.width = w;
    p.header.height = h < 0 ? -h : h;
    bits = le16(b, 28);
    const std::uint32_t compression = le32(b, 30);
    bool alpha = false;
    if (dib >= 56 && b.size() >= 14 + 56) alpha = le32(b, 14 + 52) != 0;  // alpha mask of V3+ headers
    if (bits == 32 && (compression == 3 || compression == 6) && alpha) {
      p.header.mode = "RGBA";
    }
  } else {
    bad(what, fmt::format("unsupported BMP header size {}", dib));
  }
  if (p.header.width <= 0 || p.header.height <= 0) bad(what, "invalid BMP image size");
  if (p.header.mode.empty()) {
    if (bits == 1) p.header.mode = "1";
    else if (bits == 4 || bits == 8) p.header.mode = "P";
    else if (bits == 16 || bits == 24 || bits == 32) p.header.mode = "RGB";
    else bad(what, fmt::format("unsupported BMP bit count {}", bits));
  }
  return p;
}

Probe probe_webp(Bytes b, const std::string& what) {
  need(b, 30, what, "WebP");
  Probe p;
  p.header.format = ImageFormat::WEBP;
  if (starts_with(b, "VP8 ", 12)) {
    if (b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A) bad(what, "corrupt WebP (VP8) frame header");
    p.header.width = le16(b, 26) & 0x3FFF;
    p.header.height = le16(b, 28) & 0x3FFF;
    p.header.mode = "RGB";
  } else if (starts_with(b, "VP8L", 12)) {
    if (b[20] != 0x2F) bad(what, "corrupt WebP (VP8L) header");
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

Probe probe_ico(Bytes b, const std::string& what) {
  need(b, 6, what, "ICO");
  const size_t count = le16(b, 4);
  if (count == 0) bad(what, "the ICO directory lists no images");
  const size_t directory_end = 6 + 16 * count;
  if (b.size() < directory_end) bad(what, "the ICO directory runs past the end of the data");
  Probe p;
  p.header.format = ImageFormat::ICO;
  p.header.mode = "RGBA";
  std::uint64_t best_area = 0;
  int best_bits = -1;
  for (size_t i = 0; i < count; ++i) {
    const size_t e = 6 + 16 * i;
    const int w = b[e] == 0 ? 256 : b[e];
    const int h = b[e + 1] == 0 ? 256 : b[e + 1];
    const int bits = le16(b, e + 6);
    const std::uint64_t length = le32(b, e + 8);
    const std::uint64_t offset = le32(b, e + 12);
    if (length == 0 || offset < directory_end || offset + length > b.size())
      bad(what, fmt::format("ICO directory entry {} points outside the data", i + 1));
    const std::uint64_t area = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
    if (area > best_area || (area == best_area && bits > best_bits)) {
      best_area = area;
      best_bits = bits;
      p.header.width = w;
      p.header.height = h;
      p.ico_entry = i;
      p.ico_offset = offset;
      p.ico_length = length;
    }
  }
  // An entry stored as PNG carries its own size, which the decoder will use.
  const Bytes entry = b.subspan(p.ico_offset, p.ico_length);
  if (starts_with(entry, "\x89PNG\r\n\x1a\n")) {
    const Probe inner = probe_png(entry, what);
    p.largest_frame_pixels = static_cast<std::uint64_t>(inner.header.width) * inner.header.height;
  } else if (entry.size() >= 16) {
    const auto w = static_cast<std::int32_t>(le32(entry, 4));
    const auto h = static_cast<std::int32_t>(le32(entry, 8));
    if (w <= 0 || h == 0 || h == INT32_MIN) bad(what, "invalid ICO bitmap size");
    p.largest_frame_pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h < 0 ? -h : h);
  } else {
    bad(what, "truncated ICO image data");
  }
  return p;
}

Probe probe(Bytes b, const std::string& what) {
  if (b.empty()) bad(what, "the file is empty");
  const auto format = sniff_format(b);
  if (!format) bad(what, "not a recognised image (JPEG, PNG, GIF, BMP, WEBP or ICO)");
  Probe p;
  switch (*format) {
    case ImageFormat::JPEG: p = probe_jpeg(b, what); break;
    case ImageFormat::PNG: p = probe_png(b, what); break;
    case ImageFormat::GIF: p = probe_gif(b, what); break;
    case ImageFormat::BMP: p = probe_bmp(b, what); break;
    case ImageFormat::WEBP: p = probe_webp(b, what); break;
    case ImageFormat::ICO: p = probe_ico(b, what); break;
  }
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
    if (e.kind() == FileError::Kind::too_large)
      throw ImageError(fmt::format("cannot open {}: the file is larger than 1 GiB", path.string()));
    throw ImageError(e.what());
  }
}

// One ICO entry repackaged as an ICO of its own, so that the decoder reads exactly
// the entry we chose and nothing else.
std::vector<std::uint8_t> single_entry_ico(Bytes b, const Probe& p) {
  std::vector<std::uint8_t> out(22);
  out[2] = 1;
  out[4] = 1;
  std::memcpy(out.data() + 6, b.data() + 6 + 16 * p.ico_entry, 12);  // keep size, colours, planes, bits, length
  out[18] = 22;
  out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(p.ico_offset),
             b.begin() + static_cast<std::ptrdiff_t>(p.ico_offset + p.ico_length));
  return out;
}

Image decode_probed(Bytes bytes, const std::string& what, std::optional<std::pair<int, int>> jpeg_min_size) {
  const Probe p = probe(bytes, what);
  magick::DecodeRequest request;
  request.format = p.header.format;
  request.jpeg_min_size = jpeg_min_size;
  Image image;
  auto& impl = image.impl();
  if (p.header.format == ImageFormat::ICO) {
    const auto one = single_entry_ico(bytes, p);
    impl.image = magick::decode(one, request, what);
  } else {
    impl.image = magick::decode(bytes, request, what);
  }
  impl.mode = p.header.mode;
  impl.format = p.header.format;
  return image;
}

std::string describe(Bytes bytes) { return fmt::format("image data ({} bytes)", bytes.size()); }

}  // namespace

ImageHeader read_header(const fs::path& path) {
  const auto bytes = read_bytes(path);
  return probe(bytes, path.string()).header;
}

ImageHeader read_header(std::span<const std::uint8_t> bytes) { return probe(bytes, describe(bytes)).header; }

// --- Image ---

Image::Image() : impl_(std::make_unique<Impl>()) {}
Image::~Image() = default;
Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&&) noexcept = default;
Image::Image(const Image& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
Image& Image::operator=(const Image& other) {
  if (this != &other) impl_ = std::make_unique<Impl>(*other.impl_);
  return *this;
}

Image Image::decode_file(const fs::path& path) {
  const auto bytes = read_bytes(path);
  return decode_probed(bytes, path.string(), std::nullopt);
}

Image Image::decode_file(const fs::path& path, int min_width, int min_height) {
  const auto bytes = read_bytes(path);
  return decode_probed(bytes, path.string(), std::make_pair(std::max(min_width, 1), std::max(min_height, 1)));
}

Image Image::decode_bytes(std::span<const std::uint8_t> bytes) {
  return decode_probed(bytes, describe(bytes), std::nullopt);
}

int Image::width() const { return static_cast<int>(impl_->image.columns()); }
int Image::height() const { return static_cast<int>(impl_->image.rows()); }
const std::string& Image::mode() const { return impl_->mode; }
std::optional<ImageFormat> Image::source_format() const { return impl_->format; }

Image Image::resized_exact(int width, int height) const {
  Image out(*this);
  out.impl().image = magick::resize_exact(impl_->image, width, height);
  return out;
}

Image Image::thumbnail(int width, int height) const {
  if (width <= 0 || height <= 0) throw ImageError(fmt::format("invalid thumbnail size {}x{}", width, height));
  Image out(*this);
  out.impl().image = magick::reduce_and_resize(impl_->image, width, height);
  return out;
}

RgbaImage Image::to_rgba() const { return magick::to_rgba(impl_->image); }

std::vector<std::uint8_t> Image::encode(ImageFormat format, const EncodeOptions& options) const {
  const std::string& mode = impl_->mode;
  bool writable = true;
  switch (format) {
    case ImageFormat::JPEG: writable = mode == "RGB" || mode == "L" || mode == "CMYK" || mode == "1"; break;
    case ImageFormat::PNG: writable = mode != "CMYK"; break;
    case ImageFormat::BMP: writable = mode == "RGB" || mode == "RGBA" || mode == "L" || mode == "P" || mode == "1"; break;
    case ImageFormat::ICO:
      if (width() > 256 || height() > 256)
        throw ImageError(fmt::format("cannot write a {}x{} picture as ICO: an icon image is at most 256x256",
                                     width(), height()));
      break;
    case ImageFormat::GIF:
    case ImageFormat::WEBP: break;
  }
  if (!writable) throw ImageError(fmt::format("cannot write mode {} as {}", mode, format_name(format)));
  return magick::encode(impl_->image, mode, format, options);
}

RgbaImage thumbnail_rgba(const fs::path& path, int width, int height) {
  if (width <= 0 || height <= 0) throw ImageError(fmt::format("invalid thumbnail size {}x{}", width, height));
  return Image::decode_file(path, width, height).thumbnail(width, height).to_rgba();
}

RgbaImage thumbnail_rgba(const Image& image, int width, int height) {
  return image.thumbnail(width, height).to_rgba();
}

}  // namespace tessaweave
