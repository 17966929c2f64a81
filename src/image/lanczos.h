#pragma once
// Lanczos resampling with three lobes, as the image utilities (ImageProcessor's
// create_thumbnail and resize_image) resize: a separable convolution whose support widens
// with the reduction, so that shrinking averages every source pixel rather than sampling,
// in 8-bit fixed point, alpha premultiplied on the way. Palette and bilevel pictures take
// the nearest pixel instead, as their values cannot be mixed. Needs no OpenCV. Safe on any
// thread.
#include "image/pixels.h"

namespace tessaweave {

// The whole picture to exactly width x height.
Pixels lanczos_resize(const Pixels& in, int width, int height);

// The way thumbnails are shrunk: while a side is at least four times its target, whole
// blocks of pixels are averaged first (down to between two and four times the target),
// then Lanczos takes the averaged picture to width x height. Pictures with alpha go
// straight to Lanczos.
Pixels lanczos_thumbnail(const Pixels& in, int width, int height);

}  // namespace tessaweave
