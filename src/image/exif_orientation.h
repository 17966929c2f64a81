#pragma once
// The EXIF Orientation of a JPEG and turning pixels upright by it, as OpenCV's image
// reading does for apply_filter. Safe on any thread.
#include "image/pixels.h"

namespace tessaweave {

// 1 to 8 from the Orientation tag of the JPEG's EXIF main directory (IFD0); 1 (upright)
// when the data holds no EXIF segment, no such tag or a value out of range. Reads only
// within `jpeg`; a damaged EXIF segment counts as none.
int jpeg_exif_orientation(ByteSpan jpeg);

// The pixels as they are meant to be seen: mirrored and/or turned by a quarter as the
// Orientation value says (5 to 8 swap width and height).
Pixels apply_orientation(const Pixels& in, int orientation);

}  // namespace tessaweave
