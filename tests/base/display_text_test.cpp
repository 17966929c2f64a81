// Outside text made fit for a terminal and a log line: what is escaped, what is kept,
// and where a service's text is cut.
#include "base/display_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaweave {
namespace {

TEST(DisplayText, ControlCharactersAreEscapedAndTheRestKept) {
  struct Case {
    const char* label;
    std::string in;
    std::string out;
  };
  // The nul case passes its length, 4, since a plain literal would end at the zero byte. Literals
  // are split after a hex escape where the next character would be read as part of it, as the b
  // after \xa0 would.
  const std::vector<Case> cases = {
      {"plain", "Insufficient balance", "Insufficient balance"},
      {"line ends", "a\r\nb\nc\r", "a\\r\\nb\\nc\\r"},
      {"tab", "a\tb", "a\\tb"},
      {"title and clear screen", "\x1b]0;pwned\x07\x1b[2J\x1b[H", "\\x1B]0;pwned\\x07\\x1B[2J\\x1B[H"},
      {"nul and del", std::string("a\0b\x7f", 4), "a\\x00b\\x7F"},
      {"c1 controls",
       "\xc2\x9b"
       "31m \xc2\x85 \xc2\x80",
       "\\u009B31m \\u0085 \\u0080"},
      {"non-breaking space stays",
       "a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},
      {"arabic, cjk, emoji stay", "صورة 图片 🖼️", "صورة 图片 🖼️"},
      {"bytes that are not UTF-8", "caf\xe9\xff \xc2", "caf\\xE9\\xFF \\xC2"},
      {"overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
      {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(escape_control_characters(c.in), c.out);
  }
}

// The limit counts characters of the input, before escaping: ESC [ 2 J are four characters and fit
// a limit of 4, though they print as seven.
TEST(DisplayText, ServiceTextIsCutAfterItsLimitWithTheTotalSaid) {
  struct Case {
    const char* label;
    std::string in;
    std::size_t limit;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"short", "abc", 5, "abc"},
      {"exactly at the limit", "abcde", 5, "abcde"},
      {"one over", "abcdef", 5, "abcde... (6 characters in all)"},
      {"counts characters, not bytes", "صورةصورة", 4, "صورة... (8 characters in all)"},
      {"escapes what it keeps", "\x1b[2J\x1b[2J", 4, "\\x1B[2J... (8 characters in all)"},
      {"a stray byte counts as one", "\xff\xff\xff", 2, "\\xFF\\xFF... (3 characters in all)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(service_text(c.in, c.limit), c.out);
  }
  // The default limit, on a flood such as a 15 MB error text.
  const std::string flood(15'000'000, 'x');
  EXPECT_EQ(service_text(flood), std::string(kLongestServiceText, 'x') + "... (15000000 characters in all)");
}

}  // namespace
}  // namespace tessaweave
