#pragma once
// UTF-8 validity, the one definition every reader of outside text uses: no overlong
// forms, no surrogates, nothing above U+10FFFF.
#include <cstddef>
#include <optional>
#include <string_view>

namespace tessaweave {

// Offset of the first byte that breaks UTF-8; nullopt for valid text.
std::optional<std::size_t> invalid_utf8_offset(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) { return !invalid_utf8_offset(bytes); }

}  // namespace tessaweave
