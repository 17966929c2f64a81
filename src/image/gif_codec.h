#pragma once
// GIF: giflib decodes the first frame; the encoder is ours (LZW, and an adaptive
// median-cut palette for pictures with more than 256 colours, as Pillow makes one).
// Safe on any thread.
#include "image/pixels.h"

namespace tessaweave::gif {

// The first frame as "P" on the logical screen, with the frame's palette and its
// transparent index (alpha 0).
Pixels decode(ByteSpan bytes, const std::string& what);

// "P" keeps its palette; "L" and "1" get a grey one; everything else goes through a
// median-cut palette of at most 256 colours (fully transparent pixels, if any, take
// an index of their own).
std::vector<std::uint8_t> encode(const Pixels& pixels);

// The median-cut palette of an RGB picture: "P" with at most `colours` entries, each
// pixel mapped to its nearest entry; exact when the picture has no more colours.
Pixels quantize_median_cut(const Pixels& rgb, int colours = 256);

}  // namespace tessaweave::gif
