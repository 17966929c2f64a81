/*
 * Reads the first frame of a GIF into palette pixels and writes palette pixels as a one-frame GIF.
 * Decoding hands giflib a cursor over the bytes in memory, notes the transparent index from the
 * extensions before the image, then places the frame on a canvas of the screen's size. Encoding
 * needs no giflib: pixels are first reduced to at most 256 colours, then the header, colour table
 * and LZW data are appended to one vector in file order.
 */
#include "image/gif_codec.h"

#include <fmt/format.h>
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "image/palette.h"

namespace tessaweave::gif {

namespace {

struct Reader {
  ByteSpan bytes;
  size_t at = 0;
};

// Keeps `at` from passing the end, so the subtraction cannot wrap. At the end it returns 0 or a
// short count, by which giflib notices truncated data.
int read_from(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(std::max(length, 0)), reader->bytes.size() - reader->at);
  if (n > 0) std::memcpy(out, reader->bytes.data() + reader->at, n);
  reader->at += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

}  // namespace

Pixels decode(ByteSpan bytes, const std::string& what) {
  const std::string doing = fmt::format("cannot decode {} as GIF", what);
  auto fail = [&](int code) -> ImageError {
    const char* reason = GifErrorString(code);
    return ImageError(fmt::format("{}: damaged or truncated data ({})", doing, reason ? reason : "unknown error"));
  };
  // Declared before `gif`, so it is destroyed after it: giflib holds a pointer to it until the
  // file is closed.
  Reader reader{bytes, 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, read_from, &error));
  if (!gif) throw fail(error);
  int transparent = -1;
  while (true) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) != GIF_OK) throw fail(gif->Error);
    if (record == TERMINATE_RECORD_TYPE) throw ImageError(fmt::format("{}: the GIF holds no image frames", doing));
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) throw fail(gif->Error);
      // giflib puts the block's length in block[0], so the flags are block[1], the delay block[2]
      // and block[3], and the transparent index block[4].
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 1)) transparent = block[4];
      // The remaining sub-blocks have to be read through, or the next record type would be taken
      // from the middle of the extension.
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK) throw fail(gif->Error);
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) != GIF_OK) throw fail(gif->Error);
    const GifImageDesc& frame = gif->Image;
    if (frame.Width <= 0 || frame.Height <= 0) throw ImageError(fmt::format("{}: invalid GIF frame size", doing));
    // The screen size rules and the frame may cover only part of it; a screen side of 0 takes the
    // frame's.
    const int width = gif->SWidth > 0 ? gif->SWidth : frame.Width;
    const int height = gif->SHeight > 0 ? gif->SHeight : frame.Height;
    check_pixel_bound(frame.Width, frame.Height, what);
    Pixels out = make_pixels(width, height, "P", what);
    // Canvas outside the frame stays see-through when there is a transparent index, else it shows
    // colour 0.
    std::fill(out.data.begin(), out.data.end(), static_cast<std::uint8_t>(transparent >= 0 ? transparent : 0));
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    // A full 256 entries, so that any index byte has a colour. Those beyond the file's table stay
    // black; with no table at all the index serves as the grey level.
    out.palette.assign(256 * 4, 0);
    for (int i = 0; i < 256; ++i) {
      auto* e = &out.palette[static_cast<size_t>(i) * 4];
      if (map && i < map->ColorCount) {
        e[0] = map->Colors[i].Red, e[1] = map->Colors[i].Green, e[2] = map->Colors[i].Blue;
      } else if (!map) {
        e[0] = e[1] = e[2] = static_cast<std::uint8_t>(i);
      }
      e[3] = i == transparent ? 0 : 255;
    }
    // Lines are decoded in file order; interlaced files store them in four passes.
    std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
    std::vector<int> order;
    order.reserve(static_cast<size_t>(frame.Height));
    if (frame.Interlace) {
      // For a height of 10 the rows come as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
      for (auto [start, step] : {std::pair{0, 8}, std::pair{4, 8}, std::pair{2, 4}, std::pair{1, 2}})
        for (int y = start; y < frame.Height; y += step) order.push_back(y);
    } else {
      for (int y = 0; y < frame.Height; ++y) order.push_back(y);
    }
    for (int y : order) {
      // Rows off the canvas are decoded too, because the frame is one continuous LZW stream.
      if (DGifGetLine(gif.get(), line.data(), frame.Width) != GIF_OK) throw fail(gif->Error);
      const int row = frame.Top + y;
      if (row < 0 || row >= height) continue;
      for (int x = 0; x < frame.Width; ++x) {
        const int col = frame.Left + x;
        if (col >= 0 && col < width) out.row(row)[col] = line[static_cast<size_t>(x)];
      }
    }
    return out;
  }
}

// --- encoder ---

namespace {

// GIF's variable-width LZW, codes packed least significant bit first into 255-byte blocks.
class LzwWriter {
 public:
  LzwWriter(std::vector<std::uint8_t>& out, int min_code_size) : out_(out), min_(min_code_size) {}

  // Emits the code of the longest run already in the table, then adds that run plus the next byte
  // as a new code. Pixel bytes are their own codes, so they must be below `clear`. With `min_` 2,
  // clear is 4, end is 5, the first new code is 6 and codes start 3 bits wide.
  void write(const std::uint8_t* data, size_t n) {
    const int clear = 1 << min_, end = clear + 1;
    // Indexed by prefix code * 256 + next byte; holds the code of that run, or -1. The 16-bit
    // entries take 2 MB.
    std::vector<std::int16_t> table(4096 * 256, -1);
    auto reset = [&] {
      std::fill(table.begin(), table.end(), -1);
      next_ = end + 1;
      width_ = min_ + 1;
    };
    reset();
    put(clear);
    if (n == 0) {
      put(end);
      finish();
      return;
    }
    int prefix = data[0];
    for (size_t i = 1; i < n; ++i) {
      const std::uint8_t k = data[i];
      const size_t key = static_cast<size_t>(prefix) * 256 + k;
      if (table[key] >= 0) {
        prefix = table[key];
        continue;
      }
      put(prefix);
      if (next_ < 4095) {
        table[key] = static_cast<std::int16_t>(next_++);
        // The reader's table is one entry behind, so the width grows one entry late: at 3 bits
        // adding code 7 changes nothing, adding code 8 makes it 4 bits.
        if (next_ > (1 << width_) && width_ < 12) ++width_;
      } else {
        // The clear code must go out at the old width, so it precedes the reset.
        put(clear);
        reset();
      }
      prefix = k;
    }
    put(prefix);
    // The last prefix gave the reader an entry that was not added here, so it has caught up: with
    // `next_` at 8 it already expects the end code in 4 bits.
    if (next_ >= (1 << width_) && width_ < 12) ++width_;
    put(end);
    finish();
  }

 private:
  void put(int code) {
    // At most 7 bits are left over and a code has at most 12, so 32 bits suffice. A single pixel
    // of index 1 gives codes 4, 1, 5 at 3 bits: the sum is 0x14C, so 0x4C goes out and finish()
    // writes the remaining 0x01.
    bits_ |= static_cast<std::uint32_t>(code) << count_;
    count_ += width_;
    while (count_ >= 8) {
      byte(static_cast<std::uint8_t>(bits_));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  void byte(std::uint8_t b) {
    block_[block_size_++] = b;
    if (block_size_ == 255) flush_block();
  }
  void flush_block() {
    // An empty block must not be written here, since a length of 0 ends the image data.
    if (block_size_ == 0) return;
    out_.push_back(static_cast<std::uint8_t>(block_size_));
    out_.insert(out_.end(), block_.begin(), block_.begin() + block_size_);
    block_size_ = 0;
  }
  void finish() {
    if (count_ > 0) byte(static_cast<std::uint8_t>(bits_));
    bits_ = 0;
    count_ = 0;
    flush_block();
    out_.push_back(0);
  }

  std::vector<std::uint8_t>& out_;
  int min_;
  int next_ = 0;
  int width_ = 0;
  std::uint32_t bits_ = 0;
  int count_ = 0;
  std::array<std::uint8_t, 255> block_{};
  int block_size_ = 0;
};

void le16(std::vector<std::uint8_t>& out, int v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

Pixels to_palette(const Pixels& in) {
  if (in.mode == "P") return in;
  if (in.mode == "L" || in.mode == "1") {
    Pixels out{in.width, in.height, std::string("P"), in.data, {}};
    for (int i = 0; i < 256; ++i)
      out.palette.insert(out.palette.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                                             static_cast<std::uint8_t>(i), 255});
    return out;
  }
  if (in.mode == "RGBA") return quantize_fast_octree(in);
  const Pixels rgba = to_rgba(in);
  const size_t n = static_cast<size_t>(in.width) * static_cast<size_t>(in.height);
  bool clear_pixels = false;
  for (size_t i = 0; i < n && !clear_pixels; ++i) clear_pixels = rgba.data[i * 4 + 3] == 0;
  // Leaves one of the 256 slots free for the transparent entry, which is appended after the
  // colours and so has an index of at most 255.
  Pixels out = quantize_median_cut(to_rgb(in), clear_pixels ? 255 : 256);
  if (clear_pixels) {
    const auto index = static_cast<std::uint8_t>(out.palette.size() / 4);
    out.palette.insert(out.palette.end(), {0, 0, 0, 0});
    for (size_t i = 0; i < n; ++i)
      if (rgba.data[i * 4 + 3] == 0) out.data[i] = index;
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> encode(const Pixels& pixels) {
  if (pixels.width > 65535 || pixels.height > 65535)
    throw ImageError(
        fmt::format("cannot encode as GIF: {}x{} is larger than 65535 pixels a side", pixels.width, pixels.height));
  const Pixels p = to_palette(pixels);
  const size_t entries = std::max<size_t>(p.palette.size() / 4, 2);
  // Table sizes are powers of two: 5 colours need 3 bits and 8 slots, the spare ones written as
  // black.
  int bits = 1;
  while ((size_t{1} << bits) < entries) ++bits;
  int transparent = -1;
  // The first fully transparent entry is used. GIF has no partial alpha, so other entries come out
  // opaque.
  for (size_t i = 0; i < p.palette.size() / 4; ++i)
    if (p.palette[i * 4 + 3] == 0) {
      transparent = static_cast<int>(i);
      break;
    }

  std::vector<std::uint8_t> out;
  out.reserve(p.data.size() / 2 + 1024);
  const char* signature = transparent >= 0 ? "GIF89a" : "GIF87a";
  out.insert(out.end(), signature, signature + 6);
  le16(out, p.width);
  le16(out, p.height);
  // Flags a global colour table and gives its size as bits - 1: 3 bits make 0xA2.
  out.push_back(static_cast<std::uint8_t>(0x80 | ((bits - 1) << 4) | (bits - 1)));
  out.push_back(0);  // background index
  out.push_back(0);  // no aspect ratio
  for (size_t i = 0; i < (size_t{1} << bits); ++i) {
    for (int c = 0; c < 3; ++c) out.push_back(i * 4 < p.palette.size() ? p.palette[i * 4 + static_cast<size_t>(c)] : 0);
  }
  if (transparent >= 0) {
    out.insert(out.end(), {0x21, 0xF9, 4, 1, 0, 0, static_cast<std::uint8_t>(transparent), 0});
  }
  out.push_back(0x2C);
  le16(out, 0);
  le16(out, 0);
  le16(out, p.width);
  le16(out, p.height);
  out.push_back(0);  // no local colour table, not interlaced
  // GIF's LZW needs a code size of at least 2, even for two colours.
  const int min_code_size = std::max(bits, 2);
  out.push_back(static_cast<std::uint8_t>(min_code_size));
  LzwWriter(out, min_code_size).write(p.data.data(), p.data.size());
  out.push_back(0x3B);
  return out;
}

}  // namespace tessaweave::gif
