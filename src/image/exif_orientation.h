#pragma once
// The EXIF Orientation an image carries and turning pixels upright by it: one rule for
// every image utility and the pipeline's thumbnails, as Pillow's ImageOps.exif_transpose
// applies it. Safe on any thread.
#include <optional>

#include "image/pixels.h"

namespace tessaweave {

// The TIFF-structured EXIF block of encoded image data: a JPEG's APP1 "Exif" segment, a
// PNG's eXIf chunk, a WebP's EXIF chunk. Empty when there is none or the container is
// damaged before it; reads only within `data`.
ByteSpan find_exif_block(ByteSpan data);

// 1 to 8 from the Orientation tag of the EXIF main directory (IFD0) of encoded image
// data; nullopt when there is no EXIF block, no such tag, or a value out of range. A
// damaged EXIF block counts as none.
std::optional<int> exif_orientation_tag(ByteSpan data);

// The same, 1 (upright) when the data carries none.
int exif_orientation(ByteSpan data);

// Whether turning by this orientation swaps width and height (5 to 8).
constexpr bool orientation_swaps_sides(int orientation) { return orientation >= 5 && orientation <= 8; }

// The orientation an edited result is to be displayed by, so that it shows the way the
// original showed, whichever way the edit service treated the original's tag: the
// result's own tag when it carries one; else the original's tag when the result has the
// original's stored proportions (the service edited the stored pixels) or either picture
// is square; else 1 (the result has the upright proportions: the service turned the
// picture first). Sides are (width, height).
int orientation_for_result(std::optional<int> result_tag, int result_width, int result_height, int original_tag,
                           int original_width, int original_height);

// For a result whose proportions cannot tell how the service treated the tag (the
// original's orientation keeps the proportions, or a side is square): whether the result
// clearly matches the original turned upright rather than the original as stored, judged
// on small grey copies (the size of the correlation, so that an inverted or recoloured
// edit still matches its source). False when it is not clear: the tag is then carried.
bool result_matches_upright(const Pixels& result, const Pixels& original_stored, int original_tag);

// The pixels as they are meant to be seen: mirrored and/or turned by a quarter as the
// Orientation value says (5 to 8 swap width and height).
Pixels apply_orientation(const Pixels& in, int orientation);

}  // namespace tessaweave
