#pragma once
// Resampling: our own block averaging, then OpenCV's area and Lanczos (image/imgproc.h);
// and our own separable filter, which needs no program module. Safe on any thread.
#include "image/pixels.h"

namespace tessaweave {

// The whole picture to exactly width x height. Where a side shrinks by more than half
// it is first averaged down to twice the target (whole-number blocks while it is four
// times larger or more, then area), then Lanczos finishes; palette and bilevel pictures
// take the nearest pixel, as Pillow resizes them.
Pixels resample(const Pixels& in, int width, int height);

// The whole picture to exactly width x height with no program module: the thumbnails of
// the edit pipeline, which must not depend on OpenCV. Pillow's way of making a thumbnail:
// whole-number block averaging while a side is at least four times its target, then a
// separable Lanczos filter of three lobes, widened by the remaining shrink so that every
// source pixel counts. Palette and bilevel pictures take the nearest pixel.
Pixels resample_separable(const Pixels& in, int width, int height);

}  // namespace tessaweave
