#pragma once
// GIF: giflib decodes the first frame; the encoder is ours (LZW, and the adaptive
// palette Pillow makes, from image/palette.h).
// Safe on any thread.
#include "image/pixels.h"

namespace tessaweave::gif {

// The first frame as "P" on the logical screen, with the frame's palette and its
// transparent index (alpha 0).
Pixels decode(ByteSpan bytes, const std::string& what);

// "P" keeps its palette; "L" and "1" get a grey one; "RGBA" the fast octree's palette
// (its first entry with alpha 0 is the transparent index); everything else goes through
// a median-cut palette of at most 256 colours (fully transparent pixels, if any, take an
// index of their own).
std::vector<std::uint8_t> encode(const Pixels& pixels);

}  // namespace tessaweave::gif
