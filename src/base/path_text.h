#pragma once
// The one crossing between text and paths. Text in this program is UTF-8; a path built
// straight from a std::string is read in the ANSI code page on Windows, where any name
// beyond it (Arabic, CJK, emoji) would turn into a different, missing path.
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaweave {

// The path named by UTF-8 `text`. On Linux the bytes are kept as they are, valid UTF-8
// or not; on Windows invalid UTF-8 throws std::filesystem::filesystem_error.
std::filesystem::path path_from_utf8(std::string_view text);

// The path's name as UTF-8 text (raw bytes on Linux, where names need not be UTF-8).
std::string utf8_from_path(const std::filesystem::path& path);

}  // namespace tessaweave
