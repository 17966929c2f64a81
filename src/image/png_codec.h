#pragma once
// PNG through libpng. Safe on any thread.
#include "image/pixels.h"

namespace tessaweave::png {

// Decodes into the layout the file holds, at 8 bits per channel: "1", "L", "LA", "P"
// (with its palette and transparency), "RGB" or "RGBA". A grey or RGB file's single
// transparent colour is not turned into alpha: the layout stays the header's, as
// Pillow keeps it. A bad CRC, a truncated stream
// or data past the header's size fail.
Pixels decode(ByteSpan bytes, const std::string& what);

// Encodes any layout but "CMYK" as it is. `level` is zlib's (Pillow's default 6).
struct EncodeOptions {
  int level = 6;
  bool fast = false;  // OpenCV's default: "sub" filter only, run-length strategy
};
std::vector<std::uint8_t> encode(const Pixels& pixels, const EncodeOptions& options = {});

}  // namespace tessaweave::png
