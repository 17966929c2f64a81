/*
 * Turns a font file name into a path, or into a substitute face at a fixed size. choose_font looks
 * the name up in a cache, which a recursive search of the system folders fills on first use; when
 * that gives nothing usable it takes the fallback, itself looked up once and kept. Both results
 * live in function-local statics, one behind a mutex and one behind a once_flag, and misses are
 * kept as well as hits.
 */
#include "image/font_locator.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#ifdef TW_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

#include "base/path_text.h"
#include "image/image_io.h"
#include "platform/environment.h"

namespace tessaweave {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, hence the unsigned char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

#ifdef TW_HAVE_FONTCONFIG
// Fontconfig answers with its closest match, so the file may belong to another family than the one
// asked for. `name` points into `match`, so the path is built before `match` is destroyed.
std::optional<fs::path> fontconfig_match(const char* family) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
  if (!pattern) return std::nullopt;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::optional<fs::path> file;
  FcChar8* name = nullptr;
  if (match && FcPatternGetString(match, FC_FILE, 0, &name) == FcResultMatch && name)
    file = fs::path(reinterpret_cast<const char*>(name));
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return file;
}
#endif

// Goes by the extension, so a .ttc collection is turned down; the error_code overload makes a path
// that cannot be examined count as no file instead of throwing.
bool is_truetype(const fs::path& p) {
  const std::string ext = lower(p.extension().string());
  std::error_code ec;
  return (ext == ".ttf" || ext == ".otf") && fs::is_regular_file(p, ec);
}

}  // namespace

std::vector<fs::path> system_font_folders() {
  std::vector<fs::path> folders;
  const auto folder_from = [&](const char* variable, const char* below) {
    if (auto value = platform::environment_value(variable); value && !value->empty())
      folders.push_back(path_from_utf8(*value) / path_from_utf8(below));
  };
#ifdef _WIN32
  // The fonts installed for everybody, then those a user installed without administrator
  // rights (Windows 10 1809 and later keep them in the user's own folder).
  if (platform::environment_value("WINDIR"))
    folder_from("WINDIR", "Fonts");
  else
    folder_from("SystemRoot", "Fonts");
  folder_from("LOCALAPPDATA", "Microsoft/Windows/Fonts");
#else
  folder_from("XDG_DATA_HOME", "fonts");
  folder_from("HOME", ".local/share/fonts");
  folder_from("HOME", ".fonts");
  folders.emplace_back("/usr/local/share/fonts");
  folders.emplace_back("/usr/share/fonts");
#endif
  return folders;
}

std::optional<fs::path> find_font_file(const std::string& file_name, const std::vector<fs::path>& folders) {
  const std::string wanted = lower(file_name);
  for (const auto& folder : folders) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    // An error during the walk ends this folder only; the search goes on with the next one.
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (lower(it->path().filename().string()) == wanted && it->is_regular_file(ec)) return it->path();
    }
  }
  return std::nullopt;
}

std::optional<fs::path> fallback_font_file() {
  static std::once_flag once;
  static std::optional<fs::path> found;
  std::call_once(once, [] {
#ifdef TW_HAVE_FONTCONFIG
    for (const char* family : {"DejaVu Sans", "Liberation Sans"}) {
      if (auto file = fontconfig_match(family); file && is_truetype(*file)) {
        found = file;
        return;
      }
    }
#endif
#ifdef _WIN32
    // Arial first, as on every Windows; Segoe UI and Tahoma where it was removed.
    const auto names = {"arial.ttf", "segoeui.ttf", "tahoma.ttf", "DejaVuSans.ttf"};
#else
    const auto names = {"DejaVuSans.ttf", "LiberationSans-Regular.ttf"};
#endif
    // Names form the outer loop: an earlier name in the last folder wins over a later name in the
    // first.
    for (const char* name : names) {
      if (auto file = find_font_file(name, system_font_folders())) {
        found = file;
        return;
      }
    }
  });
  return found;
}

FontChoice choose_font(const std::string& file_name, double pixel_size) {
  static std::mutex mutex;
  static std::map<std::string, std::optional<fs::path>> cache;
  std::optional<fs::path> file;
  {
    // Held during the search too, so threads asking for the same new name search once between
    // them.
    std::lock_guard lock(mutex);
    auto it = cache.find(file_name);
    // An empty result is stored as well, so a font installed later goes unnoticed by this process.
    // The key keeps its case, so "Arial.ttf" and "arial.ttf" are searched separately.
    if (it == cache.end()) it = cache.emplace(file_name, find_font_file(file_name, system_font_folders())).first;
    file = it->second;
  }
  // A file that vanished since it was found, or that is no font file, falls back too.
  if (file && is_truetype(*file) && pixel_size > 0) return {*file, pixel_size};
  // A request for 24 pixels yields 11 here, and so does a size of zero or below, even when the
  // font was found.
  if (auto fallback = fallback_font_file()) return {*fallback, kFallbackFontSize};
  throw ImageError("no usable TrueType font: " + file_name + " is missing and no fallback font is installed");
}

}  // namespace tessaweave
