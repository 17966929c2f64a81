#pragma once
// PNM (PBM, PGM and PPM; plain and raw), ours, for the files apply_filter reads and writes
// as OpenCV's own codec does. Every header number is checked before use. Safe on any
// thread.
#include <string_view>

#include "image/pixels.h"

namespace tessaweave::pnm {

// "P1" to "P6" followed by white space.
bool is_pnm(ByteSpan bytes);

// The picture as 8-bit "RGB" (grey and bilevel expanded, samples of another maximum than
// 255 scaled to 0..255, 16-bit samples included).
Pixels decode_rgb(ByteSpan bytes, const std::string& what);

// The kind of PNM a file name's extension asks for: ".pbm" bilevel, ".pgm" grey, ".ppm",
// ".pnm" and ".pxm" colour; `none` for any other (lower-case) extension.
enum class Kind { none, bitmap, graymap, pixmap };
Kind kind_from_extension(std::string_view extension_lower_case);

// Raw PNM of `kind` from "RGB" pixels: grey by ITU-R BT.601 weights, bilevel white where
// that grey is 128 or more.
std::vector<std::uint8_t> encode(const Pixels& rgb, Kind kind);

}  // namespace tessaweave::pnm
