#pragma once
// Text in the legacy encodings that image metadata still carries (EXIF's "JIS" comments),
// converted with the system's own tables. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace tessaweave::platform {

enum class LegacyEncoding {
  euc_jp,       // JIS X 0208 in EUC form (bytes with the high bit set)
  iso_2022_jp,  // 7-bit, with escape sequences switching into and out of JIS X 0208
};

// `bytes` in `encoding` as UTF-8; nullopt when they are not valid text in it (including a
// sequence cut off at the end).
std::optional<std::string> utf8_from_legacy(LegacyEncoding encoding, std::string_view bytes);

}  // namespace tessaweave::platform
