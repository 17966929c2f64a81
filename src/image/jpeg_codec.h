#pragma once
// JPEG through libjpeg-turbo: TurboJPEG decodes (with DCT scaling), the libjpeg API
// encodes (it has the optimised-Huffman switch TurboJPEG 2 lacks). Safe on any thread.
#include "image/pixels.h"

namespace tessaweave::jpeg {

// Decodes into "RGB", "L" or "CMYK". With min_width/min_height above 0 the decoder may
// scale down by a DCT factor, never below that size; the whole stream is decoded all
// the same, so a truncated file fails.
Pixels decode(ByteSpan bytes, const std::string& what, int min_width = 0, int min_height = 0);

// Encodes "RGB" (4:2:0), "L", "1" (as grey) or "CMYK" (Adobe-inverted, as Pillow writes it).
std::vector<std::uint8_t> encode(const Pixels& pixels, int quality, bool optimize);

}  // namespace tessaweave::jpeg
