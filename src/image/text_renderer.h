#pragma once
// Text through FreeType and HarfBuzz: measuring and rasterising one line of UTF-8 text
// with a TrueType font at a pixel size, shaped (Arabic letters joined) and with its
// right-to-left runs in visual order. The origin of a line is its top-left corner on the
// ascender line, as Pillow's default anchor puts it. Safe on any thread (each call uses
// its own FreeType instance).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaweave::text {

// The box the text covers when drawn with its origin at (0, 0): left and right from the
// origin and the advance or the ink, whichever reaches further; top and bottom from the
// ink (the whole line when there is no ink, as for spaces).
struct TextBox {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

TextBox measure(const std::filesystem::path& font_file, int pixel_size, const std::string& text);

// Coverage (0..255, one byte a pixel, row by row) of the text drawn with its origin at
// (x, y) on a width x height canvas; whatever falls outside is clipped.
std::vector<std::uint8_t> coverage(int width, int height, const std::filesystem::path& font_file, int pixel_size,
                                   const std::string& text, int x, int y);

}  // namespace tessaweave::text
