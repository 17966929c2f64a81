#pragma once
// Resampling: our own Lanczos filter of three lobes, which needs no program module, for the
// edit pipeline's thumbnails and the image utilities' resizes; and OpenCV's area and
// Lanczos (image/imgproc.h) for Image::resized_exact and Image::thumbnail. Safe on any
// thread.
#include "image/pixels.h"

namespace tessaweave {

// What a caller asks of the Lanczos filter beyond the size.
struct LanczosOptions {
  // Colour weighted by alpha while it is filtered, and back, so that transparent pixels
  // lend no colour to their neighbours: Pillow's resize of a picture with alpha.
  bool premultiply_alpha = false;
  // While a side is at least four times its target, whole blocks of pixels are averaged
  // first (down to between two and four times the target), and the filter then covers
  // exactly the source's extent in averaged pixels: Pillow's reducing gap of 2.
  bool reduce_blocks = false;
  // After the block step: whether the partial blocks at the right and bottom edges count
  // for the part of a pixel they stand for (Pillow's box), or whole (the pipeline's
  // thumbnails, which have always been made so).
  bool exact_extent = true;
};

// The whole picture to exactly width x height: a separable convolution whose support
// widens with the reduction, so that shrinking averages every source pixel rather than
// sampling, in Pillow's fixed point. Palette and bilevel pictures take the nearest pixel
// instead, as their values cannot be mixed.
Pixels lanczos_resample(const Pixels& in, int width, int height, const LanczosOptions& options = {});

// The edit pipeline's thumbnails, which must not depend on OpenCV: block averaging, then
// Lanczos, colour filtered as stored.
Pixels resample_separable(const Pixels& in, int width, int height);

// The whole picture to exactly width x height through the imgproc module. Where a side
// shrinks by more than half it is first averaged down to twice the target (whole-number
// blocks while it is four times larger or more, then area), then Lanczos finishes;
// palette and bilevel pictures take the nearest pixel, as Pillow resizes them.
Pixels resample(const Pixels& in, int width, int height);

}  // namespace tessaweave
