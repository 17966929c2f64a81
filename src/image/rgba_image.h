#pragma once
// Plain 8-bit RGBA pixels, row by row without padding: how the core hands pictures
// to the user interface, which wraps them in a QImage.
#include <cstdint>
#include <vector>

namespace tessaweave {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  bool empty() const { return width <= 0 || height <= 0; }
};

}  // namespace tessaweave
