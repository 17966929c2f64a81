#pragma once
// Finds the TrueType files that text drawing uses: a font by file name in the
// system's font folders, and the fallback face when that font is missing. Results
// are looked up once per process. Safe on any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaweave {

struct FontChoice {
  std::filesystem::path file;
  double pixel_size = 0;
};

// The folders searched for fonts by file name, in order (those that do not exist
// are listed all the same): on Windows the system's and the user's font folders.
std::vector<std::filesystem::path> system_font_folders();

// Searches `folders` (with their subfolders) for a file named `file_name`, compared
// without regard to case, as on Windows.
std::optional<std::filesystem::path> find_font_file(const std::string& file_name,
                                                    const std::vector<std::filesystem::path>& folders);

// The fallback TrueType file: on Windows Arial (else Segoe UI or Tahoma) from the font
// folders; elsewhere DejaVu Sans or Liberation Sans through fontconfig. nullopt when the
// system has none.
std::optional<std::filesystem::path> fallback_font_file();

// The fallback face is drawn at this size whatever size was asked for.
inline constexpr double kFallbackFontSize = 11;

// `file_name` at `pixel_size` when the system has it, else the fallback face at
// kFallbackFontSize. Throws ImageError when neither exists.
FontChoice choose_font(const std::string& file_name, double pixel_size);

}  // namespace tessaweave
