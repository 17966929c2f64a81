#pragma once
// BMP, ours: every header length and offset is checked before use. Safe on any thread.
#include "image/pixels.h"

namespace tessaweave::bmp {

// A bitmap from its info header on (no "BM" file header): the form ICO entries take.
// `pixels_at` is where the pixel rows start within `dib`; 0 means right after the header
// and palette. `icon` halves the height and applies the AND mask as alpha ("RGBA").
struct DibRequest {
  size_t pixels_at = 0;
  bool icon = false;
};
Pixels decode_dib(ByteSpan dib, const std::string& what, const DibRequest& request = {});

struct Header {
  int width = 0;
  int height = 0;
  std::string mode;
};
// Size and layout name of a .bmp file from its headers and palette; no pixel is read.
Header read_header(ByteSpan bytes, const std::string& what);

// A .bmp file: "1", "L" or "P" (1, 4 or 8 bits, RLE included; grey ramps are "1" and
// "L" as Pillow names them), "RGB" (16, 24 or 32 bits, bit fields included) or "RGBA"
// (32 bits with an alpha mask).
Pixels decode(ByteSpan bytes, const std::string& what);

// As Pillow writes it: "1" 1 bit, "L" and "P" 8 bits with a palette, "RGB" 24 bits,
// "RGBA" 32 bits; bottom-up, 96 dpi. Other layouts are refused.
std::vector<std::uint8_t> encode(const Pixels& pixels);

}  // namespace tessaweave::bmp
