/*
 * Reads and writes BMP pictures, and also reads the headerless variant that icons embed. Decoding
 * has two stages: read_layout checks the info header and reduces its variants to one Layout, then
 * decode_layout uses that to read the palette and pixel rows. Offsets inside a Layout count from
 * the info header, so the file entry points first strip the 14-byte file header. Pictures of up to
 * 8 bits a pixel pass through an array of palette indices, which run-length and plain rows both
 * fill; deeper ones are converted straight to output pixels. Encoding writes one plain form only:
 * uncompressed, bottom-up, with a 40-byte header.
 */
#include "image/bmp_codec.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/byte_order.h"

namespace tessaweave::bmp {

namespace {

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

// One colour channel described by a bit mask.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;

  // Finds the lowest set bit and the largest value the channel can hold: mask 0x03E0 gives shift 5
  // and max 31. A zero mask returns early, since the search for a set bit would never end.
  explicit Channel(std::uint32_t m = 0) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    max = m >> shift;
  }
  std::uint8_t operator()(std::uint32_t v) const {
    // A channel without a mask reads as full, which makes a missing alpha opaque.
    if (!mask) return 255;
    // With mask 0x03E0, v = 0x0200 holds 16, and 16 * 255 / 31 gives 131.
    return static_cast<std::uint8_t>(((v & mask) >> shift) * 255 / max);  // truncated, as Pillow scales
  }
};

struct Layout {
  int width = 0, height = 0, bits = 0;
  bool top_down = false;
  std::uint32_t compression = kRgb;
  std::array<std::uint32_t, 4> masks{};  // R, G, B, A
  size_t header = 0;                     // info header length
  size_t palette_at = 0, palette_entries = 0, palette_entry_size = 4;
};

[[noreturn]] void bad(const std::string& what, const std::string& reason) {
  throw ImageError(fmt::format("cannot decode {} as BMP: {}", what, reason));
}

// Rejects unsupported combinations here, so that decode_layout can rely on a known bit count, a
// matching compression and a bounded palette size.
Layout read_layout(ByteSpan dib, const std::string& what, bool icon) {
  if (dib.size() < 12) bad(what, "damaged or truncated data (the header is cut off)");
  Layout l;
  l.header = le32(dib, 0);
  if (l.header == 12) {
    // The 12-byte header has 16-bit sizes and 3-byte palette entries, and no compression field, so
    // the Layout's kRgb default stands.
    l.width = le16(dib, 4);
    l.height = le16(dib, 6);
    l.bits = le16(dib, 10);
    l.palette_entry_size = 3;
  } else if (l.header >= 40 && l.header <= 124) {
    if (dib.size() < 40) bad(what, "damaged or truncated data (the header is cut off)");
    const auto w = static_cast<std::int32_t>(le32(dib, 4));
    const auto h = static_cast<std::int32_t>(le32(dib, 8));
    // INT32_MIN is excluded because negating it below would overflow.
    if (w <= 0 || h == 0 || h == INT32_MIN) bad(what, "invalid BMP image size");
    l.width = w;
    l.height = h < 0 ? -h : h;
    // A negative height marks rows stored from the top down; a positive one means bottom-up.
    l.top_down = h < 0;
    l.bits = le16(dib, 14);
    l.compression = le32(dib, 16);
    l.palette_entries = le32(dib, 32);
    size_t masks_at = 40;
    size_t masks_end = l.header;
    // A 40-byte header has no room for masks, so they follow it. Growing l.header to 52 or 56
    // moves the palette, and the smallest accepted pixel offset, past them.
    if (l.header == 40 && (l.compression == kBitFields || l.compression == kAlphaBitFields)) {
      masks_end = 40 + (l.compression == kAlphaBitFields ? 16 : 12);  // masks follow the header
      l.header = masks_end;
    }
    // Longer headers carry the masks inside, from byte 40: a 52-byte header holds three and one of
    // 56 bytes or more holds four. A plain 40-byte header leaves masks_end at 40, so nothing is
    // read.
    for (size_t i = 0; i < 4 && masks_at + 4 * i + 4 <= masks_end; ++i) {
      if (masks_at + 4 * i + 4 > dib.size()) bad(what, "damaged or truncated data (the colour masks are cut off)");
      l.masks[i] = le32(dib, masks_at + 4 * i);
    }
  } else {
    bad(what, fmt::format("unsupported BMP header size {}", l.header));
  }
  // An icon's stored height covers the picture and its AND mask together, so 64 means a picture of
  // 32 rows.
  if (icon) l.height /= 2;
  check_pixel_bound(l.width, l.height, what);
  const bool rle = l.compression == kRle8 || l.compression == kRle4;
  if (l.compression == kRle8 && l.bits != 8) bad(what, "RLE8 needs 8 bits a pixel");
  if (l.compression == kRle4 && l.bits != 4) bad(what, "RLE4 needs 4 bits a pixel");
  if (!rle && l.compression != kRgb && l.compression != kBitFields && l.compression != kAlphaBitFields)
    bad(what, fmt::format("unsupported BMP compression {}", l.compression));
  if (l.bits != 1 && l.bits != 4 && l.bits != 8 && l.bits != 16 && l.bits != 24 && l.bits != 32)
    bad(what, fmt::format("unsupported BMP bit count {}", l.bits));
  if ((l.compression == kBitFields || l.compression == kAlphaBitFields) && l.bits != 16 && l.bits != 32)
    bad(what, "bit-field masks need 16 or 32 bits a pixel");
  l.palette_at = l.header;
  if (l.bits <= 8) {
    const size_t most = size_t{1} << l.bits;
    // Zero stands for a full palette, 16 entries at 4 bits. A larger count is cut to what the
    // indices can address, which also keeps the palette within 256 entries.
    if (l.palette_entries == 0 || l.palette_entries > most) l.palette_entries = most;
  } else {
    // A count given with deeper pixels is dropped, so no palette is read for them.
    l.palette_entries = 0;
  }
  // Uncompressed pixels have fixed channels, whatever masks a long header may contain: 5-5-5 at 16
  // bits, one byte each at 32. No masks are set for 24 bits because decode_layout picks those
  // bytes directly.
  if (l.compression == kRgb) {
    if (l.bits == 16) l.masks = {0x7C00, 0x03E0, 0x001F, 0};
    if (l.bits == 32) l.masks = {0xFF0000, 0x00FF00, 0x0000FF, 0};
  }
  return l;
}

// Pillow's names: a palette that is exactly the grey ramp (black and white for two
// colours) makes "L" or "1"; any other palette "P".
std::string mode_of(ByteSpan dib, const Layout& l) {
  if (l.bits <= 8) {
    const size_t end = l.palette_at + l.palette_entries * l.palette_entry_size;
    // A palette that runs past the data counts as not grey, so the loop never reads beyond the end
    // and read_header still gets a mode.
    bool grey = end <= dib.size();
    for (size_t i = 0; grey && i < l.palette_entries; ++i) {
      const size_t e = l.palette_at + i * l.palette_entry_size;
      // Entry i must equal i exactly, so a 16-entry ramp of 0, 17, 34 and so on is "P". With two
      // entries the values must be 0 and 255.
      const size_t v = l.palette_entries == 2 ? i * 255 : i;
      grey = dib[e] == v && dib[e + 1] == v && dib[e + 2] == v;
    }
    if (!grey) return "P";
    return l.palette_entries == 2 ? "1" : "L";
  }
  // Alpha counts only when the header declares a mask for it; the fourth byte of plain 32-bit
  // pixels does not.
  if (l.bits == 32 && l.compression != kRgb && l.masks[3] != 0) return "RGBA";
  return "RGB";
}

// Indices into `out` ("P" or "1") from run-length data; rows are bottom-up unless told.
void decode_rle(ByteSpan data, const Layout& l, std::vector<std::uint8_t>& indices, const std::string& what) {
  size_t at = 0;
  int x = 0, y = 0;  // y counts rows from the first stored one
  // Values outside the picture are dropped, but x still advances, so a run that is too long cannot
  // spill into the next row.
  auto put = [&](std::uint8_t v) {
    if (x < l.width && y < l.height)
      indices[static_cast<size_t>(y) * static_cast<size_t>(l.width) + static_cast<size_t>(x)] = v;
    ++x;
  };
  while (true) {
    if (at + 2 > data.size()) bad(what, "damaged or truncated data (the run-length data ends early)");
    const std::uint8_t count = data[at], value = data[at + 1];
    at += 2;
    if (count > 0) {
      // An RLE4 run alternates the two halves of its byte, high half first: count 5 with 0x3A
      // gives 3, 10, 3, 10, 3.
      for (int i = 0; i < count; ++i)
        put(l.compression == kRle8 ? value : static_cast<std::uint8_t>(i % 2 ? value & 0x0F : value >> 4));
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      // y may equal the height, because the last row can have its own end-of-line mark before the
      // end of the bitmap; put() ignores anything drawn there.
      if (++y > l.height) bad(what, "the run-length data runs past the last row");
    } else if (value == 1) {  // end of bitmap
      return;
    } else if (value == 2) {  // move
      if (at + 2 > data.size()) bad(what, "damaged or truncated data (the run-length data ends early)");
      // Both offsets are unsigned bytes, so a move goes only forward, and the pixels it passes
      // over stay zero.
      x += data[at];
      y += data[at + 1];
      at += 2;
      if (y > l.height) bad(what, "the run-length data runs past the last row");
    } else {  // literal run, padded to a 16-bit boundary
      // Five RLE4 pixels take 3 bytes, and the position then moves on by 4. The bounds check
      // leaves out the padding byte; if that is absent, the check at the top of the loop throws.
      const size_t bytes = l.compression == kRle8 ? value : (value + 1u) / 2;
      if (at + bytes > data.size()) bad(what, "damaged or truncated data (the run-length data ends early)");
      for (int i = 0; i < value; ++i)
        put(l.compression == kRle8 ? data[at + static_cast<size_t>(i)]
                                   : static_cast<std::uint8_t>(i % 2 ? data[at + static_cast<size_t>(i) / 2] & 0x0F
                                                                     : data[at + static_cast<size_t>(i) / 2] >> 4));
      at += (bytes + 1) & ~size_t{1};
    }
  }
}

// `pixels_at` counts from the start of the info header. The output is RGBA for icons and otherwise
// in the mode mode_of names.
Pixels decode_layout(ByteSpan dib, const Layout& l, size_t pixels_at, const std::string& what, bool icon) {
  const std::string mode = icon ? "RGBA" : mode_of(dib, l);
  // Palette.
  std::vector<std::uint8_t> palette;
  if (l.palette_entries) {
    const size_t end = l.palette_at + l.palette_entries * l.palette_entry_size;
    if (end > dib.size()) bad(what, "damaged or truncated data (the palette is cut off)");
    for (size_t i = 0; i < l.palette_entries; ++i) {
      const size_t e = l.palette_at + i * l.palette_entry_size;
      // Entries are stored blue, green, red; they are kept here as RGBA with full alpha.
      palette.insert(palette.end(), {dib[e + 2], dib[e + 1], dib[e], 255});
    }
    palette.resize(256 * 4, 0);
  }
  // Zero means the pixels directly follow the palette.
  if (pixels_at == 0) pixels_at = l.palette_at + l.palette_entries * l.palette_entry_size;
  if (pixels_at > dib.size()) bad(what, "the pixel data offset points past the end of the data");
  const ByteSpan data = dib.subspan(pixels_at);
  const size_t w = static_cast<size_t>(l.width), h = static_cast<size_t>(l.height);

  // Stored rows as indices (palette formats) or as output pixels.
  Pixels out = make_pixels(l.width, l.height, mode, what);
  // Maps a stored row to its output row: in a bottom-up picture stored row 0 becomes row h - 1.
  auto out_row = [&](size_t stored) { return l.top_down ? stored : h - 1 - stored; };
  // Rows are padded to whole 32-bit words: 5 pixels at 24 bits are 120 bits, so 16 bytes.
  const size_t stride = ((w * static_cast<size_t>(l.bits) + 31) / 32) * 4;
  std::vector<std::uint8_t> indices;
  if (l.bits <= 8) {
    indices.assign(w * h, 0);
    if (l.compression == kRle8 || l.compression == kRle4) {
      decode_rle(data, l, indices, what);
    } else {
      if (stride * h > data.size()) bad(what, "damaged or truncated data (the pixel rows are cut off)");
      for (size_t y = 0; y < h; ++y) {
        const std::uint8_t* src = data.data() + y * stride;
        std::uint8_t* dst = &indices[y * w];
        for (size_t x = 0; x < w; ++x) {
          const size_t bit = x * static_cast<size_t>(l.bits);
          const std::uint8_t byte = src[bit / 8];
          // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and x = 1 by
          // 0.
          dst[x] = static_cast<std::uint8_t>((byte >> (8 - l.bits - bit % 8)) & ((1 << l.bits) - 1));
        }
      }
    }
    const size_t entries = l.palette_entries;
    for (size_t y = 0; y < h; ++y) {
      std::uint8_t* dst = out.row(static_cast<int>(out_row(y)));
      const std::uint8_t* src = &indices[y * w];
      for (size_t x = 0; x < w; ++x) {
        // An index past the stored palette falls back to entry 0.
        const std::uint8_t i = src[x] < entries ? src[x] : 0;
        if (icon) {
          const std::uint8_t* e = &palette[i * 4u];
          dst[x * 4] = e[0], dst[x * 4 + 1] = e[1], dst[x * 4 + 2] = e[2], dst[x * 4 + 3] = 255;
        } else if (mode == "1" || mode == "L") {
          // These modes have a grey palette, so the first channel stands for all three; "1" thus
          // holds bytes of 0 or 255.
          dst[x] = palette[i * 4u];
        } else {
          dst[x] = i;
        }
      }
    }
    // Moved only after the loop above, which still looks colours up in it.
    if (mode == "P" && !icon) out.palette = std::move(palette);
  } else {
    if (stride * h > data.size()) bad(what, "damaged or truncated data (the pixel rows are cut off)");
    const Channel r(l.masks[0]), g(l.masks[1]), b(l.masks[2]), a(l.masks[3]);
    const bool alpha = out.mode == "RGBA";
    const int step = l.bits / 8;
    for (size_t y = 0; y < h; ++y) {
      const std::uint8_t* src = data.data() + y * stride;
      std::uint8_t* dst = out.row(static_cast<int>(out_row(y)));
      for (size_t x = 0; x < w; ++x, src += step) {
        std::uint8_t px[4];
        if (l.bits == 24) {
          px[0] = src[2], px[1] = src[1], px[2] = src[0], px[3] = 255;
        } else {
          // Pixels are little-endian. The upper two bytes are widened to unsigned first, so that
          // shifting by 24 cannot reach an int's sign bit.
          const std::uint32_t v =
              l.bits == 16 ? static_cast<std::uint32_t>(src[0] | (src[1] << 8))
                           : src[0] | (src[1] << 8) | (std::uint32_t{src[2]} << 16) | (std::uint32_t{src[3]} << 24);
          px[0] = r(v), px[1] = g(v), px[2] = b(v);
          // Icons keep alpha in the fourth byte of 32-bit rows without saying so.
          px[3] = l.masks[3] ? a(v) : icon && l.bits == 32 ? src[3] : 255;
        }
        if (alpha) {
          std::copy(px, px + 4, dst + x * 4);
        } else {
          std::copy(px, px + 3, dst + x * 3);
        }
      }
    }
  }

  if (icon) {
    // The AND mask (1 bit a pixel, rows padded to 32 bits) makes pixels transparent;
    // 32-bit entries carry their own alpha and may omit it.
    const size_t mask_stride = ((w + 31) / 32) * 4;
    // The mask starts right after the last pixel row and has its own row length, one bit a pixel
    // whatever the picture's depth.
    const size_t mask_at = stride * h;
    const bool has_mask = data.size() >= mask_at + mask_stride * h;
    if (l.bits < 32 && !has_mask) bad(what, "damaged or truncated data (the icon mask is cut off)");
    if (l.bits < 32) {
      for (size_t y = 0; y < h; ++y) {
        const std::uint8_t* m = data.data() + mask_at + y * mask_stride;
        std::uint8_t* dst = out.row(static_cast<int>(out_row(y)));
        // Mask bits also run from the highest down: x = 10 is bit 5 of byte 1.
        for (size_t x = 0; x < w; ++x)
          if ((m[x / 8] >> (7 - x % 8)) & 1) dst[x * 4 + 3] = 0;
      }
    }
  }
  return out;
}

}  // namespace

// Takes data that begins at the info header, with no "BM" file header before it.
Pixels decode_dib(ByteSpan dib, const std::string& what, const DibRequest& request) {
  const Layout l = read_layout(dib, what, request.icon);
  return decode_layout(dib, l, request.pixels_at, what, request.icon);
}

namespace {

ByteSpan dib_of(ByteSpan bytes, const std::string& what) {
  // 14 bytes of file header plus the smallest info header, 12 bytes.
  if (bytes.size() < 14 + 12 || bytes[0] != 'B' || bytes[1] != 'M')
    bad(what, "damaged or truncated data (the file header is cut off)");
  return bytes.subspan(14);
}

}  // namespace

// Looks only at the headers and the palette, so it succeeds even when the pixel rows are cut off.
Header read_header(ByteSpan bytes, const std::string& what) {
  const ByteSpan dib = dib_of(bytes, what);
  const Layout l = read_layout(dib, what, false);
  return {l.width, l.height, mode_of(dib, l)};
}

Pixels decode(ByteSpan bytes, const std::string& what) {
  const ByteSpan dib = dib_of(bytes, what);
  const Layout l = read_layout(dib, what, false);  // the size is checked before the offset
  const std::uint32_t offset = le32(bytes, 10);
  // The stored offset counts from the start of the file, hence the 14. This check keeps the
  // subtraction below from wrapping, and from giving the zero that decode_layout takes as "after
  // the palette".
  if (offset < 14 + l.header) bad(what, "the pixel data offset points into the headers");
  return decode_layout(dib, l, offset - 14, what, false);
}

namespace {

// Writes byte by byte, low byte first, so the result does not depend on the host's byte order.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

std::vector<std::uint8_t> encode(const Pixels& p) {
  int bits = 0;
  size_t colours = 0;
  if (p.mode == "1")
    bits = 1, colours = 2;
  else if (p.mode == "L" || p.mode == "P")
    bits = 8, colours = 256;
  else if (p.mode == "RGB")
    bits = 24;
  else if (p.mode == "RGBA")
    bits = 32;
  else
    throw ImageError(fmt::format("cannot write mode {} as BMP", p.mode));
  const size_t w = static_cast<size_t>(p.width), h = static_cast<size_t>(p.height);
  const size_t stride = ((w * static_cast<size_t>(bits) + 31) / 32) * 4;
  const size_t offset = 14 + 40 + colours * 4;
  const std::uint64_t file_size = offset + stride * h;
  // The file size field has 32 bits.
  if (file_size > 0xFFFFFFFFu) throw ImageError("cannot encode as BMP: the picture is larger than 4 GiB");
  constexpr std::uint32_t kPixelsPerMetre = 3780;  // 96 dpi
  std::vector<std::uint8_t> out;
  out.reserve(file_size);
  out.push_back('B');
  out.push_back('M');
  put32(out, static_cast<std::uint32_t>(file_size));
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(offset));
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(w));
  // A positive height announces bottom-up rows, which the row loop below must match.
  put32(out, static_cast<std::uint32_t>(h));
  put16(out, 1);
  put16(out, static_cast<std::uint32_t>(bits));
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(stride * h));
  put32(out, kPixelsPerMetre);
  put32(out, kPixelsPerMetre);
  put32(out, static_cast<std::uint32_t>(colours));
  put32(out, static_cast<std::uint32_t>(colours));
  for (size_t i = 0; i < colours; ++i) {
    if (p.mode == "P") {
      // Entries the palette lacks are written as black, so the table always has the 256 entries
      // announced in the header.
      const bool have = i * 4 + 3 < p.palette.size();
      out.insert(out.end(),
                 {have ? p.palette[i * 4 + 2] : std::uint8_t{0}, have ? p.palette[i * 4 + 1] : std::uint8_t{0},
                  have ? p.palette[i * 4] : std::uint8_t{0}, 0});
    } else {
      const auto v = static_cast<std::uint8_t>(p.mode == "1" ? i * 255 : i);
      out.insert(out.end(), {v, v, v, 0});
    }
  }
  // One buffer of full stride serves every row. Clearing it each time keeps the padding zero and
  // gives the 1-bit case, which only sets bits, a blank start.
  std::vector<std::uint8_t> row(stride);
  for (size_t stored = 0; stored < h; ++stored) {
    const std::uint8_t* src = p.row(static_cast<int>(h - 1 - stored));
    std::fill(row.begin(), row.end(), 0);
    if (bits == 1) {
      // Any non-zero byte sets its bit: x = 10 sets 0x20 in byte 1.
      for (size_t x = 0; x < w; ++x)
        if (src[x]) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    } else if (bits == 8) {
      std::copy(src, src + w, row.begin());
    } else if (bits == 24) {
      for (size_t x = 0; x < w; ++x)
        row[x * 3] = src[x * 3 + 2], row[x * 3 + 1] = src[x * 3 + 1], row[x * 3 + 2] = src[x * 3];
    } else {
      for (size_t x = 0; x < w; ++x)
        row[x * 4] = src[x * 4 + 2], row[x * 4 + 1] = src[x * 4 + 1], row[x * 4 + 2] = src[x * 4],
                row[x * 4 + 3] = src[x * 4 + 3];
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace tessaweave::bmp
