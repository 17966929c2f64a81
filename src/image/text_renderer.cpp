#include "image/text_renderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>

#include "image/pixels.h"

namespace tessaweave::text {

namespace {

std::vector<char32_t> code_points(const std::string& s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    char32_t cp = c;
    if (c >= 0x80) {
      if ((c >> 5) == 6)
        extra = 1, cp = c & 0x1F;
      else if ((c >> 4) == 14)
        extra = 2, cp = c & 0x0F;
      else if ((c >> 3) == 30)
        extra = 3, cp = c & 0x07;
    }
    bool ok = c < 0x80 || (extra > 0 && i + extra < s.size());
    for (size_t k = 1; ok && k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      ok = (cc >> 6) == 2;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) {  // a stray byte stands for the replacement character
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

struct Library {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  Library(const std::filesystem::path& font_file, int pixel_size) {
    if (FT_Init_FreeType(&library) != 0) throw ImageError("cannot start FreeType");
    if (FT_New_Face(library, font_file.string().c_str(), 0, &face) != 0) {
      FT_Done_FreeType(library);
      throw ImageError(fmt::format("cannot load the font {}", font_file.string()));
    }
    if (pixel_size <= 0 || FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size)) != 0) {
      FT_Done_Face(face);
      FT_Done_FreeType(library);
      throw ImageError(fmt::format("cannot use the font {} at {} pixels", font_file.string(), pixel_size));
    }
  }
  ~Library() {
    FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
};

// Lays the line out with its origin at (0, 0) and hands each rendered glyph's bitmap
// with its top-left position to `glyph`; returns the advance in pixels.
int lay_out(Library& lib, const std::string& text, const std::function<void(const FT_Bitmap&, int, int)>& glyph) {
  const FT_Face face = lib.face;
  const int baseline = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
  FT_Pos pen = 0;
  FT_UInt previous = 0;
  for (char32_t cp : code_points(text)) {
    const FT_UInt index = FT_Get_Char_Index(face, cp);
    if (previous && index && FT_HAS_KERNING(face)) {
      FT_Vector kern;
      if (FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &kern) == 0) pen += kern.x;
    }
    previous = index;
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0) continue;
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) continue;
    const FT_GlyphSlot slot = face->glyph;
    if (slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && slot->bitmap.width > 0 && slot->bitmap.rows > 0)
      glyph(slot->bitmap, static_cast<int>(pen >> 6) + slot->bitmap_left, baseline - slot->bitmap_top);
    pen += slot->advance.x;
  }
  return static_cast<int>((pen + 63) >> 6);
}

}  // namespace

TextBox measure(const std::filesystem::path& font_file, int pixel_size, const std::string& text) {
  TextBox box;
  if (text.empty()) return box;
  Library lib(font_file, pixel_size);
  int min_x = INT_MAX, min_y = INT_MAX, max_x = INT_MIN, max_y = INT_MIN;
  const int advance = lay_out(lib, text, [&](const FT_Bitmap& bitmap, int gx, int gy) {
    for (unsigned r = 0; r < bitmap.rows; ++r) {
      const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(r) * bitmap.pitch;
      for (unsigned c = 0; c < bitmap.width; ++c) {
        if (!row[c]) continue;
        min_x = std::min(min_x, gx + static_cast<int>(c));
        max_x = std::max(max_x, gx + static_cast<int>(c));
        min_y = std::min(min_y, gy + static_cast<int>(r));
        max_y = std::max(max_y, gy + static_cast<int>(r));
      }
    }
  });
  box.right = advance;
  if (max_x == INT_MIN) {  // no ink: the line box
    const auto& m = lib.face->size->metrics;
    box.bottom = static_cast<int>(((m.ascender + 63) >> 6) - (m.descender >> 6));
    return box;
  }
  box.left = std::min(0, min_x);
  box.right = std::max(advance, max_x + 1);
  box.top = min_y;
  box.bottom = max_y + 1;
  return box;
}

std::vector<std::uint8_t> coverage(int width, int height, const std::filesystem::path& font_file, int pixel_size,
                                   const std::string& text, int x, int y) {
  check_pixel_bound(width, height, "text canvas");
  std::vector<std::uint8_t> mask(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  if (text.empty()) return mask;
  Library lib(font_file, pixel_size);
  lay_out(lib, text, [&](const FT_Bitmap& bitmap, int gx, int gy) {
    for (unsigned r = 0; r < bitmap.rows; ++r) {
      const long ty = static_cast<long>(y) + gy + static_cast<long>(r);
      if (ty < 0 || ty >= height) continue;
      const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(r) * bitmap.pitch;
      for (unsigned c = 0; c < bitmap.width; ++c) {
        const long tx = static_cast<long>(x) + gx + static_cast<long>(c);
        if (tx < 0 || tx >= width) continue;
        std::uint8_t& m = mask[static_cast<size_t>(ty) * static_cast<size_t>(width) + static_cast<size_t>(tx)];
        m = std::max(m, row[c]);
      }
    }
  });
  return mask;
}

}  // namespace tessaweave::text
