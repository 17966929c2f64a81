#include "image/text_renderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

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
  hb_font_t* font = nullptr;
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
    // Made after the size is set: HarfBuzz takes its scale from the face now. Unhinted
    // advances, as libraqm gives them to Pillow; the glyphs themselves are hinted.
    font = hb_ft_font_create_referenced(face);
    hb_ft_font_set_load_flags(font, FT_LOAD_DEFAULT | FT_LOAD_NO_HINTING);
  }
  ~Library() {
    hb_font_destroy(font);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
};

// --- Bidirectional runs ---
//
// A single line needs only part of the Unicode bidirectional algorithm: strong letters,
// numbers and neutrals, no explicit embeddings. Each code point gets an embedding level
// (odd: right to left); runs of one level and script are shaped on their own and placed
// in visual order.

enum class Kind { left, right, number, neutral };

bool in_right_to_left_block(char32_t cp) {
  return (cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF) ||
         (cp >= 0x10800 && cp <= 0x10FFF) || (cp >= 0x1E800 && cp <= 0x1EFFF);
}

Kind kind_of(char32_t cp) {
  const hb_unicode_general_category_t category = hb_unicode_general_category(hb_unicode_funcs_get_default(), cp);
  switch (category) {
    case HB_UNICODE_GENERAL_CATEGORY_DECIMAL_NUMBER:
      return Kind::number;
    case HB_UNICODE_GENERAL_CATEGORY_LOWERCASE_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_MODIFIER_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_OTHER_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_TITLECASE_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_UPPERCASE_LETTER:
      return in_right_to_left_block(cp) ? Kind::right : Kind::left;
    default:
      return Kind::neutral;
  }
}

std::vector<int> embedding_levels(const std::vector<char32_t>& text, int& base) {
  std::vector<Kind> kinds(text.size());
  for (size_t i = 0; i < text.size(); ++i) kinds[i] = kind_of(text[i]);
  base = 0;
  for (Kind k : kinds)
    if (k == Kind::left || k == Kind::right) {
      base = k == Kind::right ? 1 : 0;
      break;
    }
  const Kind base_kind = base ? Kind::right : Kind::left;
  // Numbers after a left-to-right letter (or at a left-to-right start) read as left to
  // right; elsewhere they count as right to left when settling neutrals between them.
  Kind last_strong = base_kind;
  for (Kind& k : kinds) {
    if (k == Kind::left || k == Kind::right) last_strong = k;
    if (k == Kind::number && last_strong == Kind::left) k = Kind::left;
  }
  auto strength = [](Kind k) { return k == Kind::number ? Kind::right : k; };
  for (size_t i = 0; i < kinds.size();) {
    if (kinds[i] != Kind::neutral) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < kinds.size() && kinds[end] == Kind::neutral) ++end;
    const Kind before = i == 0 ? base_kind : strength(kinds[i - 1]);
    const Kind after = end == kinds.size() ? base_kind : strength(kinds[end]);
    const Kind resolved = before == after ? before : base_kind;
    for (; i < end; ++i) kinds[i] = resolved;
  }
  std::vector<int> levels(kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) {
    const Kind k = kinds[i];
    if (base == 0)
      levels[i] = k == Kind::left ? 0 : k == Kind::right ? 1 : 2;
    else
      levels[i] = k == Kind::right ? 1 : 2;
  }
  return levels;
}

struct Run {
  size_t begin = 0;
  size_t end = 0;
  int level = 0;
  hb_script_t script = HB_SCRIPT_COMMON;
};

// Runs of one level and one script, in visual order (left to right on the canvas).
std::vector<Run> visual_runs(const std::vector<char32_t>& text) {
  int base = 0;
  const std::vector<int> levels = embedding_levels(text, base);
  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  std::vector<Run> runs;
  for (size_t i = 0; i < text.size(); ++i) {
    hb_script_t script = hb_unicode_script(unicode, text[i]);
    const bool shared = script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED;
    if (!runs.empty() && runs.back().level == levels[i] &&
        (shared || runs.back().script == script || runs.back().script == HB_SCRIPT_COMMON)) {
      if (runs.back().script == HB_SCRIPT_COMMON && !shared) runs.back().script = script;
      runs.back().end = i + 1;
      continue;
    }
    runs.push_back({i, i + 1, levels[i], script});
  }
  // Reverse every stretch at or above each level, from the highest level down to 1.
  int highest = 0;
  for (const Run& r : runs) highest = std::max(highest, r.level);
  for (int level = highest; level >= 1; --level) {
    for (size_t i = 0; i < runs.size();) {
      if (runs[i].level < level) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < runs.size() && runs[end].level >= level) ++end;
      std::reverse(runs.begin() + static_cast<std::ptrdiff_t>(i), runs.begin() + static_cast<std::ptrdiff_t>(end));
      i = end;
    }
  }
  return runs;
}

// Lays the line out with its origin at (0, 0), shaped by HarfBuzz run by run in visual
// order, and hands each rendered glyph's bitmap with its top-left position to `glyph`;
// returns the advance in pixels.
int lay_out(Library& lib, const std::string& text, const std::function<void(const FT_Bitmap&, int, int)>& glyph) {
  const FT_Face face = lib.face;
  const int baseline = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
  const std::vector<char32_t> points = code_points(text);
  std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> buffer(hb_buffer_create(), &hb_buffer_destroy);
  static_assert(sizeof(char32_t) == sizeof(std::uint32_t));
  const auto* utf32 = reinterpret_cast<const std::uint32_t*>(points.data());
  hb_position_t pen = 0;
  for (const Run& run : visual_runs(points)) {
    hb_buffer_clear_contents(buffer.get());
    // The whole line goes in as context, so letters join across the run's ends.
    hb_buffer_add_utf32(buffer.get(), utf32, static_cast<int>(points.size()), static_cast<unsigned>(run.begin),
                        static_cast<int>(run.end - run.begin));
    hb_buffer_set_direction(buffer.get(), run.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer.get(), run.script);
    hb_buffer_guess_segment_properties(buffer.get());
    hb_shape(lib.font, buffer.get(), nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.get(), &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer.get(), &count);
    for (unsigned i = 0; i < count; ++i) {
      const hb_glyph_position_t& at = positions[i];
      if (FT_Load_Glyph(face, infos[i].codepoint, FT_LOAD_DEFAULT) == 0 &&
          FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
        const FT_GlyphSlot slot = face->glyph;
        if (slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && slot->bitmap.width > 0 && slot->bitmap.rows > 0)
          // Pen positions round to the nearest pixel, as Pillow places glyphs.
          glyph(slot->bitmap, static_cast<int>((pen + at.x_offset + 32) >> 6) + slot->bitmap_left,
                baseline - static_cast<int>((at.y_offset + 32) >> 6) - slot->bitmap_top);
      }
      pen += at.x_advance;
    }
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
