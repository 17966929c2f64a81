#pragma once
// Adaptive palettes as Pillow makes them: median cut for RGB, its fast octree for RGBA.
// Safe on any thread.
#include "image/pixels.h"

namespace tessaweave {

// The median-cut palette of an RGB picture: "P" with at most `colours` entries, each
// pixel mapped to its nearest entry; exact when the picture has no more colours.
Pixels quantize_median_cut(const Pixels& rgb, int colours = 256);

// Pillow's fast octree for RGBA: "P" with exactly `colours` RGBA entries (unused ones
// (0, 0, 0, 0)), each pixel mapped through the bucket of the colour cube it falls in.
Pixels quantize_fast_octree(const Pixels& rgba, int colours = 256);

}  // namespace tessaweave
