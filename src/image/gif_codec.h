#pragma once
// GIF: giflib decodes the first frame; the encoder is ours (LZW, and the adaptive
// palette Pillow makes: median cut for RGB, its fast octree for RGBA).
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

// The median-cut palette of an RGB picture: "P" with at most `colours` entries, each
// pixel mapped to its nearest entry; exact when the picture has no more colours.
Pixels quantize_median_cut(const Pixels& rgb, int colours = 256);

// Pillow's fast octree for RGBA: "P" with exactly `colours` RGBA entries (unused ones
// (0, 0, 0, 0)), each pixel mapped through the bucket of the colour cube it falls in.
Pixels quantize_fast_octree(const Pixels& rgba, int colours = 256);

}  // namespace tessaweave::gif
