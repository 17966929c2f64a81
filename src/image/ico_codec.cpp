/*
 * Picks one image out of an icon directory and decodes it, and writes icons whose entries are all
 * PNG. Reading starts in largest_entry, which checks the directory and its entries before
 * returning the winner's offset and length; decode cuts that range out and hands it to the PNG or
 * the bitmap decoder, judged by its first bytes. encode compresses the frames before it writes the
 * directory, which needs their sizes.
 */
#include "image/ico_codec.h"

#include <fmt/format.h>

#include <cstring>

#include "base/byte_order.h"
#include "image/bmp_codec.h"
#include "image/png_codec.h"

namespace tessaweave::ico {

namespace {

[[noreturn]] void bad(const std::string& what, const std::string& reason) {
  throw ImageError(fmt::format("{}: {}", what, reason));
}

}  // namespace

Entry largest_entry(ByteSpan b, const std::string& what) {
  if (b.size() < 6) bad(what, "truncated ICO header");
  const size_t count = le16(b, 4);
  if (count == 0) bad(what, "the ICO directory lists no images");
  const size_t directory_end = 6 + 16 * count;
  if (b.size() < directory_end) bad(what, "the ICO directory runs past the end of the data");
  Entry best;
  std::uint64_t best_area = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t e = 6 + 16 * i;
    Entry entry;
    entry.width = b[e] == 0 ? 256 : b[e];
    entry.height = b[e + 1] == 0 ? 256 : b[e + 1];
    entry.bits = le16(b, e + 6);
    // 64-bit values keep offset + length from wrapping round and passing the size test. One bad
    // entry fails the whole icon, even when a good one was already found.
    const std::uint64_t length = le32(b, e + 8);
    const std::uint64_t offset = le32(b, e + 12);
    if (length == 0 || offset + length > b.size())
      bad(what, fmt::format("ICO directory entry {} points outside the data", i + 1));
    if (offset < directory_end) bad(what, fmt::format("ICO directory entry {} points into the directory", i + 1));
    entry.offset = static_cast<size_t>(offset);
    entry.length = static_cast<size_t>(length);
    const std::uint64_t area = static_cast<std::uint64_t>(entry.width) * static_cast<std::uint64_t>(entry.height);
    // Both comparisons are strict, so the first of equal entries wins: 256x256 at 32 bits replaces
    // 256x256 at 8 bits, but a second 32-bit one does not.
    if (i == 0 || area > best_area || (area == best_area && entry.bits > best.bits)) {
      best = entry;
      best_area = area;
    }
  }
  return best;
}

Pixels decode(ByteSpan bytes, const std::string& what) {
  const Entry entry = largest_entry(bytes, what);
  const ByteSpan data = bytes.subspan(entry.offset, entry.length);
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (data.size() >= 8 && std::memcmp(data.data(), kPng, 8) == 0) {
    // 24 bytes reach the end of the IHDR height. The size comes from the PNG itself, since the
    // directory may claim another.
    if (data.size() < 24) bad(what, "truncated PNG header in the ICO entry");
    const std::uint32_t w =
        (std::uint32_t{data[16]} << 24) | (std::uint32_t{data[17]} << 16) | (data[18] << 8) | data[19];
    const std::uint32_t h =
        (std::uint32_t{data[20]} << 24) | (std::uint32_t{data[21]} << 16) | (data[22] << 8) | data[23];
    check_pixel_bound(w, h, what);
    return to_rgba(png::decode(data, what));
  }
  return bmp::decode_dib(data, what, {0, true});
}

std::vector<std::uint8_t> encode(const std::vector<Pixels>& frames) {
  if (frames.empty() || frames.size() > 65535) throw ImageError("cannot encode as ICO: no images to write");
  std::vector<std::vector<std::uint8_t>> images;
  for (const auto& f : frames) {
    if (f.width > 256 || f.height > 256)
      throw ImageError(
          fmt::format("cannot write a {}x{} picture as ICO: an icon image is at most 256x256", f.width, f.height));
    images.push_back(png::encode(f));
  }
  std::vector<std::uint8_t> out{
      0, 0, 1, 0, static_cast<std::uint8_t>(frames.size() & 0xFF), static_cast<std::uint8_t>(frames.size() >> 8)};
  // Image data follows the directory. With two frames it starts at 6 + 32 = 38; if the first PNG
  // has 1000 bytes, the second is listed at 1038. The last loop must append in this same order.
  size_t offset = 6 + 16 * frames.size();
  auto put32 = [&](size_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (size_t i = 0; i < frames.size(); ++i) {
    out.push_back(static_cast<std::uint8_t>(frames[i].width & 0xFF));  // 256 is written as 0
    out.push_back(static_cast<std::uint8_t>(frames[i].height & 0xFF));
    out.insert(out.end(), {0, 0, 0, 0, 32, 0});  // colours, reserved, planes, bits
    put32(images[i].size());
    put32(offset);
    offset += images[i].size();
  }
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

}  // namespace tessaweave::ico
