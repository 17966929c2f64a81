#pragma once
// Decoded 8-bit pixels as every codec and pixel operation of the image layer passes them
// around, plus the error type and the pixel bound they all share.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaweave {

class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Twice the common decompression-bomb threshold; refused before any pixel is decoded.
inline constexpr std::uint64_t kMaxImagePixels = 178'956'970;

using ByteSpan = std::span<const std::uint8_t>;

// Row by row without padding, in the layout `mode` names (Pillow's names):
//   "RGB" 3 channels, "RGBA" 4, "L" 1, "LA" 2, "CMYK" 4 (ink values, not inverted),
//   "P" 1 channel of palette indices, "1" 1 channel holding 0 or 255.
struct Pixels {
  int width = 0;
  int height = 0;
  std::string mode = "RGB";
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> palette;  // "P": RGBA entries, 4 bytes each, at most 256
  // "LA" or "RGBA" whose alpha came from a transparent colour (a PNG tRNS key) rather than
  // an alpha channel: a format without alpha takes the colours alone, as Pillow saves
  // such a picture.
  bool alpha_is_colour_key = false;

  int channels() const { return channels_of(mode); }
  size_t stride() const { return static_cast<size_t>(width) * static_cast<size_t>(channels()); }
  std::uint8_t* row(int y) { return data.data() + static_cast<size_t>(y) * stride(); }
  const std::uint8_t* row(int y) const { return data.data() + static_cast<size_t>(y) * stride(); }

  static int channels_of(const std::string& mode) {
    if (mode == "RGBA" || mode == "CMYK") return 4;
    if (mode == "RGB") return 3;
    if (mode == "LA") return 2;
    return 1;
  }
};

// Throws unless width x height is a positive size within kMaxImagePixels; `what` names
// the source in the message.
void check_pixel_bound(std::int64_t width, std::int64_t height, const std::string& what);

// Allocates width x height pixels of `mode` after checking the bound.
Pixels make_pixels(int width, int height, const std::string& mode, const std::string& what);

// Conversions Pillow makes on the way: any layout to RGBA (palette alpha and CMYK ink
// resolved), to RGB, and RGBA to RGB by dropping the alpha (no blending).
Pixels to_rgba(const Pixels& in);
Pixels to_rgb(const Pixels& in);

}  // namespace tessaweave
