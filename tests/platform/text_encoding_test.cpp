// Legacy Japanese text from image metadata, converted with each system's own tables.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/text_encoding.h"

namespace tessaweave {
namespace {

using platform::LegacyEncoding;

// An empty optional in `utf8` means the conversion must refuse the bytes; an empty string is a
// successful result.
struct Case {
  const char* name;
  LegacyEncoding encoding;
  std::string bytes;
  std::optional<std::string> utf8;
};

// Both encodings carry the same character codes, EUC-JP with the high bit set: "\xc6\xfc" less
// 0x80 per byte is "F|", the pair the ISO-2022-JP rows hold between their escapes.
const std::string kNihongo = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";  // 日本語

TEST(LegacyText, ConvertsValidTextAndRefusesTheRest) {
  // Some literals are split because a hex escape takes every hex digit after it: "\xc6a" would be
  // one escape, not a byte and a letter.
  const Case cases[] = {
      {"EUC-JP kanji", LegacyEncoding::euc_jp, "\xc6\xfc\xcb\xdc\xb8\xec", kNihongo},
      {"EUC-JP with ASCII", LegacyEncoding::euc_jp, "a \xc6\xfc!", "a \xe6\x97\xa5!"},
      {"EUC-JP half-width katakana", LegacyEncoding::euc_jp, "\x8e\xb6\x8e\xc5", "\xef\xbd\xb6\xef\xbe\x85"},
      {"EUC-JP empty", LegacyEncoding::euc_jp, "", std::string()},
      {"EUC-JP cut inside a character", LegacyEncoding::euc_jp, "\xc6\xfc\xcb", std::nullopt},
      {"EUC-JP lone lead byte", LegacyEncoding::euc_jp,
       "\xc6"
       "a",
       std::nullopt},
      {"ISO-2022-JP kanji", LegacyEncoding::iso_2022_jp, "\x1b$BF|K\\8l\x1b(B", kNihongo},
      {"ISO-2022-JP between ASCII", LegacyEncoding::iso_2022_jp, "abc\x1b$BF|\x1b(Bd",
       "abc\xe6\x97\xa5"
       "d"},
      {"ISO-2022-JP plain ASCII", LegacyEncoding::iso_2022_jp, "plain", "plain"},
      {"ISO-2022-JP 8-bit byte", LegacyEncoding::iso_2022_jp, "\x1b$BF\xfc\x1b(B", std::nullopt},
      {"ISO-2022-JP half a pair", LegacyEncoding::iso_2022_jp, "\x1b$BF|K", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing optionals keeps a refusal apart from empty text, so the empty row fails if the
    // conversion refuses it.
    EXPECT_EQ(platform::utf8_from_legacy(c.encoding, c.bytes), c.utf8);
  }
}

}  // namespace
}  // namespace tessaweave
