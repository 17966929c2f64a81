#pragma once
// TIFF through libtiff, for the files apply_filter reads and writes as OpenCV's own codec
// does. Safe on any thread: libtiff's messages go to the handle that raised them.
#include "image/pixels.h"

namespace tessaweave::tiff {

// Little- or big-endian TIFF (classic or BigTIFF) by its first four bytes.
bool is_tiff(ByteSpan bytes);

// The first image as 8-bit "RGB" through libtiff's RGBA reader, which handles every
// photometric layout and bit depth it knows and turns the rows by the Orientation tag;
// the alpha is dropped. The pixel bound is checked before any pixel is read.
Pixels decode_rgb(ByteSpan bytes, const std::string& what);

// The ICC colour profile of the first image, empty when it has none or cannot be read.
std::vector<std::uint8_t> read_icc(ByteSpan bytes);

// The first image's size and Pillow's name for its layout ("RGB", "RGBA", "L", "LA",
// "1", "P", "CMYK", "I;16"), from its directory alone: no pixel is read.
struct Header {
  int width = 0;
  int height = 0;
  std::string mode;
};
Header read_header(ByteSpan bytes, const std::string& what);

// The first image as the image layer's pixels: 8-bit grey, RGB and their alpha as stored
// ("L", "LA", "RGB", "RGBA", rows in file order, as Pillow reads them); any other layout
// through libtiff's RGBA reader as "RGB" or "RGBA". The pixel bound is checked first.
Pixels decode(ByteSpan bytes, const std::string& what);

// "RGB" or "L" pixels, LZW-compressed with horizontal prediction, as OpenCV writes TIFF;
// with the ICC colour profile when one is given.
std::vector<std::uint8_t> encode(const Pixels& pixels, const std::vector<std::uint8_t>& icc_profile = {});

}  // namespace tessaweave::tiff
