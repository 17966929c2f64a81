#pragma once
// The one crossing between text and paths. Text in this program is UTF-8; a path built
// straight from a std::string is read in a narrow code page on Windows (the ANSI one with
// MSVC, the C runtime's locale, one byte per character, with mingw-w64), where any name
// beyond ASCII (Arabic, CJK, emoji) turns into a different, missing path.
// scripts/test-windows checks that src/ and tools/ build no path from char text.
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
