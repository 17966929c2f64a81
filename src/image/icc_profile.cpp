/*
 * Extracts an ICC profile from JPEG, PNG or WebP bytes and splices one into freshly encoded data.
 * Both directions walk the container's own segments or chunks and never touch pixel data. On
 * reading, read_icc_profile picks a walker by the leading bytes, and damage gives an empty result
 * instead of an exception. On writing, embed_icc_profile picks by the requested format, and the
 * helpers throw ImageError when the data is not what that format needs. No state is kept between
 * calls.
 */
#include "image/icc_profile.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <fmt/format.h>
#include <zlib.h>

#include "base/byte_order.h"

namespace tessaweave {

namespace {

// The explicit length keeps the trailing zero, which is part of the identifier; built from the
// bare literal, the view would stop before it.
constexpr std::string_view kJpegIccId{"ICC_PROFILE\0", 12};
// This is 65519 bytes: the 16-bit segment length tops out at 65535 and counts itself (2), the
// identifier (12) and the two number bytes (2).
constexpr std::size_t kJpegChunkBytes = 65535 - 2 - kJpegIccId.size() - 2;  // segment length, id, numbers
constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};
// Eleven letters and the zero byte that ends the name inside an iCCP chunk, again kept by the
// explicit length.
constexpr std::string_view kPngProfileName{"ICC Profile\0", 12};

// The size test comes first, so callers may ask about an offset near or past the end and simply
// get false.
bool starts_with(ByteSpan b, std::string_view prefix, std::size_t at = 0) {
  return b.size() >= at + prefix.size() && std::memcmp(b.data() + at, prefix.data(), prefix.size()) == 0;
}

void append(std::vector<std::uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
void append_be16(std::vector<std::uint8_t>& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void append_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void append_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
// Overwrites four bytes already in `out` and does not grow it, so at + 4 must not exceed its size.
// webp_with uses it to correct the RIFF size once the total is known.
void put_le32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The segments are numbered 1..count; all of them, each once, make the profile.
std::vector<std::uint8_t> jpeg_profile(ByteSpan b) {
  // Views into the caller's data, slotted by sequence number, so segments may come in any order
  // and nothing is copied until the set has been walked.
  std::vector<ByteSpan> parts;
  std::size_t count = 0;
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return {};
    const std::uint8_t marker = b[at + 1];
    // Extra 0xFF bytes may pad a marker; stepping one byte lets the last of them act as the
    // marker's prefix.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    // Start of scan or end of image: the compressed data that follows has no segment lengths to
    // walk by.
    if (marker == 0xDA || marker == 0xD9) break;
    // TEM and the restart markers stand alone, so the two bytes after them are not a length.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const std::size_t length = be16(b, at + 2);
    // The length counts its own two bytes, so less than 2 is impossible; the second test keeps the
    // subspan below within the data.
    if (length < 2 || at + 2 + length > b.size()) return {};
    const ByteSpan body = b.subspan(at + 4, length - 2);
    if (marker == 0xE2 && starts_with(body, kJpegIccId) && body.size() >= kJpegIccId.size() + 2) {
      const std::size_t seq = body[kJpegIccId.size()], total = body[kJpegIccId.size() + 1];
      // Numbers run from 1 to the total, and each segment has to repeat the same total as the
      // first one seen.
      if (total == 0 || seq == 0 || seq > total || (count != 0 && total != count)) return {};
      count = total;
      if (parts.empty()) parts.resize(total);
      // A filled slot means a repeated number. A segment without payload leaves its slot empty,
      // and the joining loop then rejects the profile.
      if (!parts[seq - 1].empty()) return {};
      parts[seq - 1] = body.subspan(kJpegIccId.size() + 2);
    }
    at += 2 + length;
  }
  std::vector<std::uint8_t> out;
  for (const ByteSpan& part : parts) {
    if (part.empty()) return {};
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Unpacks a zlib stream in 16 KiB steps and checks the total after each, so a small input that
// expands enormously is dropped at most one buffer past kMaxIccProfileBytes. A corrupt, truncated
// or oversized stream gives an empty vector.
std::vector<std::uint8_t> inflate_bounded(ByteSpan data) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return {};
  std::vector<std::uint8_t> out;
  std::uint8_t buffer[16384];
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = buffer;
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Input used up while output space remains means the stream was cut short; without this test
    // the loop would ask for more data that cannot come.
    const bool stuck = rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0;
    if ((rc != Z_OK && rc != Z_STREAM_END) || stuck) {
      out.clear();
      break;
    }
    out.insert(out.end(), buffer, buffer + (sizeof buffer - zs.avail_out));
    if (out.size() > kMaxIccProfileBytes) {
      out.clear();
      break;
    }
  }
  // Each way out of the loop passes here, so zlib's internal state is released on failure too.
  inflateEnd(&zs);
  return out;
}

std::vector<std::uint8_t> png_profile(ByteSpan b) {
  std::size_t at = kPngSignature.size();
  while (at + 12 <= b.size()) {
    const std::uint32_t length = be32(b, at);
    // Twelve bytes are length, type and CRC. Subtracting from the size, which the loop condition
    // keeps from wrapping, avoids an overflow that adding a huge length could cause.
    if (length > b.size() - at - 12) return {};
    if (starts_with(b, "iCCP", at + 4)) {
      const ByteSpan data = b.subspan(at + 8, length);
      const auto nul = std::find(data.begin(), data.end(), std::uint8_t{0});
      const auto name_end = static_cast<std::size_t>(nul - data.begin());
      // The payload is name, zero, method byte, zlib stream. With the name "ICC Profile" the zero
      // is at 11, the method at 12 and the stream starts at 13; only method 0 (deflate) exists.
      if (nul == data.end() || name_end + 2 > data.size() || data[name_end + 1] != 0) return {};
      return inflate_bounded(data.subspan(name_end + 2));
    }
    if (starts_with(b, "IDAT", at + 4) || starts_with(b, "IEND", at + 4)) return {};  // iCCP comes before the pixels
    at += 12 + length;
  }
  return {};
}

std::vector<std::uint8_t> webp_profile(ByteSpan b) {
  // Chunks start after "RIFF", the 32-bit size and "WEBP".
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::uint32_t size = le32(b, at + 4);
    if (size > b.size() - at - 8) return {};
    if (starts_with(b, "ICCP", at)) {
      const ByteSpan body = b.subspan(at + 8, size);
      return {body.begin(), body.end()};
    }
    // Chunks are padded to an even length that the size field leaves out: a 5-byte payload moves
    // on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return {};
}

std::vector<std::uint8_t> jpeg_with(const std::vector<std::uint8_t>& encoded,
                                    const std::vector<std::uint8_t>& profile) {
  // Rounds up: 65519 bytes need one segment, 65520 need two. The count is stored in one byte, so
  // 255 segments, or 16,707,345 bytes, are the most a JPEG can carry.
  const std::size_t count = (profile.size() + kJpegChunkBytes - 1) / kJpegChunkBytes;
  if (count > 255)
    throw ImageError(fmt::format("the colour profile ({} bytes) is too large for a JPEG file", profile.size()));
  if (encoded.size() < 4 || encoded[0] != 0xFF || encoded[1] != 0xD8) throw ImageError("not JPEG data");
  // After the JFIF header, which must come first.
  std::size_t at = 2;
  // The APP0 length excludes the marker's two bytes: the usual length of 16 puts the insertion
  // point at 2 + 2 + 16 = 20.
  if (encoded[2] == 0xFF && encoded[3] == 0xE0 && encoded.size() >= 6) at += 2 + be16(encoded, 4);
  if (at > encoded.size()) throw ImageError("damaged JPEG data");
  std::vector<std::uint8_t> out(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(at));
  // Each segment adds 18 bytes around its payload: marker 2, length 2, identifier 12, numbers 2.
  out.reserve(encoded.size() + profile.size() + count * 18);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t from = i * kJpegChunkBytes, n = std::min(kJpegChunkBytes, profile.size() - from);
    out.push_back(0xFF);
    out.push_back(0xE2);
    append_be16(out, 2 + kJpegIccId.size() + 2 + n);
    append(out, kJpegIccId);
    out.push_back(static_cast<std::uint8_t>(i + 1));
    out.push_back(static_cast<std::uint8_t>(count));
    out.insert(out.end(), profile.begin() + static_cast<std::ptrdiff_t>(from),
               profile.begin() + static_cast<std::ptrdiff_t>(from + n));
  }
  out.insert(out.end(), encoded.begin() + static_cast<std::ptrdiff_t>(at), encoded.end());
  return out;
}

std::vector<std::uint8_t> png_with(const std::vector<std::uint8_t>& encoded, const std::vector<std::uint8_t>& profile) {
  constexpr std::size_t kAfterHeader = 8 + 12 + 13;  // signature, IHDR
  if (encoded.size() < kAfterHeader || !starts_with(encoded, kPngSignature)) throw ImageError("not PNG data");
  // compressBound gives the worst case to allocate; compress2 then replaces packed_size with the
  // real length, to which `data` is trimmed.
  uLongf packed_size = compressBound(static_cast<uLong>(profile.size()));
  std::vector<std::uint8_t> data(kPngProfileName.begin(), kPngProfileName.end());
  data.push_back(0);  // deflate
  const std::size_t head = data.size();
  data.resize(head + packed_size);
  if (compress2(data.data() + head, &packed_size, profile.data(), static_cast<uLong>(profile.size()), 9) != Z_OK)
    throw ImageError("cannot compress the colour profile");
  data.resize(head + packed_size);
  std::vector<std::uint8_t> out(encoded.begin(), encoded.begin() + kAfterHeader);
  append_be32(out, static_cast<std::uint32_t>(data.size()));
  // The chunk's CRC covers type and payload but not the length, so the position of the type is
  // remembered.
  const std::size_t type_at = out.size();
  append(out, "iCCP");
  out.insert(out.end(), data.begin(), data.end());
  append_be32(out,
              static_cast<std::uint32_t>(crc32(0L, out.data() + type_at, static_cast<uInt>(out.size() - type_at))));
  out.insert(out.end(), encoded.begin() + kAfterHeader, encoded.end());
  return out;
}

// A simple WebP (one VP8 or VP8L chunk) gains the extended header that announces the
// profile; an extended one has its flag set. The ICCP chunk follows the header.
std::vector<std::uint8_t> webp_with(const std::vector<std::uint8_t>& encoded,
                                    const std::vector<std::uint8_t>& profile) {
  if (encoded.size() < 20 || !starts_with(encoded, "RIFF") || !starts_with(encoded, "WEBP", 8))
    throw ImageError("not WebP data");
  if (profile.size() > 0xFFFFFFF0u - encoded.size()) throw ImageError("the colour profile is too large for WebP");
  std::vector<std::uint8_t> out(encoded.begin(), encoded.begin() + 12);
  std::size_t rest = 12;
  if (starts_with(encoded, "VP8X", 12) && encoded.size() >= 30) {
    out.insert(out.end(), encoded.begin() + 12, encoded.begin() + 30);
    // Byte 20 is the first payload byte of the VP8X chunk that begins at 12; 0x20 is its ICC
    // profile flag.
    out[20] |= 0x20;
    rest = 30;
  } else {
    std::uint32_t width = 0, height = 0;
    bool alpha = false;
    if (starts_with(encoded, "VP8 ", 12) && encoded.size() >= 30) {
      width = le16(encoded, 26) & 0x3FFF;
      height = le16(encoded, 28) & 0x3FFF;
    } else if (starts_with(encoded, "VP8L", 12) && encoded.size() >= 25) {
      const std::uint32_t bits = le32(encoded, 21);
      width = (bits & 0x3FFF) + 1;
      height = ((bits >> 14) & 0x3FFF) + 1;
      alpha = ((bits >> 28) & 1) != 0;
    } else {
      throw ImageError("unknown WebP chunk layout");
    }
    append(out, "VP8X");
    // The payload is 10 bytes: one of flags, three reserved, then two 24-bit sides.
    append_le32(out, 10);
    out.push_back(static_cast<std::uint8_t>(0x20 | (alpha ? 0x10 : 0)));
    out.insert(out.end(), 3, 0);
    // The canvas stores each side less one, low byte first: 640 becomes 639, written as 7F 02 00.
    for (std::uint32_t side : {width - 1, height - 1})
      for (int i = 0; i < 3; ++i) out.push_back(static_cast<std::uint8_t>(side >> (8 * i)));
  }
  append(out, "ICCP");
  append_le32(out, static_cast<std::uint32_t>(profile.size()));
  out.insert(out.end(), profile.begin(), profile.end());
  // The pad byte is not counted in the chunk size, but it is in the RIFF size written below.
  if (profile.size() & 1) out.push_back(0);
  out.insert(out.end(), encoded.begin() + static_cast<std::ptrdiff_t>(rest), encoded.end());
  // The RIFF size leaves out the tag and the size field itself, hence 8 less than the whole.
  put_le32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
  return out;
}

}  // namespace

std::vector<std::uint8_t> read_icc_profile(ByteSpan b) {
  std::vector<std::uint8_t> profile;
  if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8) {
    profile = jpeg_profile(b);
  } else if (starts_with(b, kPngSignature)) {
    profile = png_profile(b);
  } else if (starts_with(b, "RIFF") && starts_with(b, "WEBP", 8)) {
    profile = webp_profile(b);
  }
  // In practice this limits WebP: a JPEG's 255 segments cannot reach 16 MiB, and inflate_bounded
  // has already limited PNG.
  if (profile.size() > kMaxIccProfileBytes) profile.clear();
  return profile;
}

bool holds_icc_profile(ImageFormat format) {
  return format == ImageFormat::JPEG || format == ImageFormat::PNG || format == ImageFormat::WEBP;
}

std::vector<std::uint8_t> embed_icc_profile(std::vector<std::uint8_t> encoded, ImageFormat format,
                                            const std::vector<std::uint8_t>& profile) {
  // An empty profile returns before the switch, so the helpers can count on at least one byte.
  if (profile.empty()) return encoded;
  switch (format) {
    case ImageFormat::JPEG:
      return jpeg_with(encoded, profile);
    case ImageFormat::PNG:
      return png_with(encoded, profile);
    case ImageFormat::WEBP:
      return webp_with(encoded, profile);
    case ImageFormat::TIFF:  // the TIFF encoder writes the profile's tag itself
    case ImageFormat::GIF:
    case ImageFormat::BMP:
    case ImageFormat::ICO:
      break;
  }
  return encoded;
}

}  // namespace tessaweave
