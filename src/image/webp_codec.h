#pragma once
// WebP through libwebp. Safe on any thread.
#include "image/pixels.h"

namespace tessaweave::webp {

// Decodes a still WebP into "RGB", or "RGBA" when the file carries alpha.
Pixels decode(ByteSpan bytes, const std::string& what);

// Encodes lossy at `quality` (Pillow's default 80, method 4), or lossless; layouts
// other than RGB and RGBA are converted first, keeping alpha where the source has it.
std::vector<std::uint8_t> encode(const Pixels& pixels, float quality = 80, bool lossless = false);

}  // namespace tessaweave::webp
