#pragma once
// Carries an original image's XMP, EXIF and IPTC onto the encoded bytes of its edited
// result, in memory, with Exiv2: the facts that describe the picture itself (its pixel
// dimensions, its orientation, the EXIF thumbnail) brought up to date, everything else
// (creator, copyright, title, keywords, the editing history) as the original had it.
// Callable from any thread; Exiv2's work is done one call at a time.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "image/image_format.h"
#include "metadata/image_metadata.h"

namespace tessaweave {

// Whether the format holds XMP, EXIF and IPTC as Exiv2 writes them (JPEG, PNG, WebP; WebP
// has no place for IPTC). GIF, BMP and ICO keep none.
bool holds_carried_metadata(ImageFormat format);

struct ResultFacts {
  int width = 0;  // the result's stored pixel size
  int height = 0;
  int orientation = 1;  // the EXIF orientation it is to be displayed by
  // A small JPEG of the result's stored pixels for the EXIF thumbnail; asked for only when
  // the original has one.
  std::function<std::vector<std::uint8_t>()> make_thumbnail;
};

// `result` (encoded in `format`) with the original's metadata written into it. The colour
// profile the result already embeds is kept. An orientation other than 1 is written even
// when the original had no EXIF. Throws MetadataError when the original's metadata cannot
// be read or the result cannot take it.
std::vector<std::uint8_t> carry_metadata(std::span<const std::uint8_t> result, ImageFormat format,
                                         std::span<const std::uint8_t> original, const ResultFacts& facts);

}  // namespace tessaweave
