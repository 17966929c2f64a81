#pragma once
// Resampling: our own block averaging, then OpenCV's area and Lanczos (image/imgproc.h).
// Safe on any thread.
#include "image/pixels.h"

namespace tessaweave {

// The whole picture to exactly width x height. Where a side shrinks by more than half
// it is first averaged down to twice the target (whole-number blocks while it is four
// times larger or more, then area), then Lanczos finishes; palette and bilevel pictures
// take the nearest pixel, as Pillow resizes them.
Pixels resample(const Pixels& in, int width, int height);

}  // namespace tessaweave
