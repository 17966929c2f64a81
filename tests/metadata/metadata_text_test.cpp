// The text rules of the metadata reader: pattern searches, white space, entities and
// the decoding of metadata bytes.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "metadata/metadata_text.h"

namespace tessaweave::metadata_text {
namespace {

struct PatternCase {
  const char* name;
  std::string xmp;
  std::optional<int> pattern;  // first pattern that matches
  std::optional<std::string> capture;
};

TEST(TitlePatterns, FirstMatchingPatternAndItsLeftmostShortestCapture) {
  const PatternCase cases[] = {
      {"alt one line", R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Snow</rdf:li></rdf:Alt></dc:title>)", 0,
       "Snow"},
      {"alt over lines with tabs and unicode spaces",
       "<dc:title>\n\t<rdf:Alt>\xe2\x80\x83\r\n <rdf:li\nxml:lang='x'>a\nb</rdf:li></rdf:Alt></dc:title>", 0, "a\nb"},
      {"shortest capture", "<dc:title><rdf:Alt><rdf:li>one</rdf:li><rdf:li>two</rdf:li></rdf:Alt></dc:title>", 0,
       "one"},
      {"case ignored in tags", "<Dc:Title><RDF:alt><rdf:LI lang='x'>Mixed</RDF:li></rdf:alt></dc:title>", 0, "Mixed"},
      {"li prefix matches rdf:list too", "<dc:title><rdf:Alt><rdf:list>odd</rdf:li></rdf:Alt></dc:title>", 0, "odd"},
      {"attribute on Alt falls back to pattern 2", "<dc:title><rdf:Alt a='1'><rdf:li>T</rdf:li></rdf:Alt></dc:title>",
       1, "<rdf:Alt a='1'><rdf:li>T</rdf:li></rdf:Alt>"},
      {"text between title and Alt", "<dc:title>x<rdf:Alt><rdf:li>T</rdf:li></rdf:Alt></dc:title>", 1,
       "x<rdf:Alt><rdf:li>T</rdf:li></rdf:Alt>"},
      {"leftmost title wins over a later complete one",
       "<dc:title>plain</dc:title><dc:title><rdf:Alt><rdf:li>alt</rdf:li></rdf:Alt></dc:title>", 0, "alt"},
      {"capture crosses into later elements",
       "<dc:title><rdf:Alt><rdf:li>a</rdf:Alt></dc:title><dc:subject><rdf:Bag><rdf:li>k</rdf:li>", 0,
       "a</rdf:Alt></dc:title><dc:subject><rdf:Bag><rdf:li>k"},
      {"second opening tag inside the capture", "<dc:title>a<dc:title>b</dc:title>", 1, "a<dc:title>b"},
      {"no closing tag at all", "<dc:title><rdf:Alt><rdf:li>open", std::nullopt, std::nullopt},
      {"description alternative", "<dc:description><rdf:Alt><rdf:li>D</rdf:li></rdf:Alt></dc:description>", 2, "D"},
      {"description plain", "<dc:description>Plain</dc:description>", 3, "Plain"},
      {"subject bag needs a bare li", "<dc:subject><rdf:Bag><rdf:li>k1</rdf:li></rdf:Bag></dc:subject>", 4, "k1"},
      {"subject li with attribute matches nothing",
       "<dc:subject><rdf:Bag><rdf:li a='b'>k1</rdf:li></rdf:Bag></dc:subject>", std::nullopt, std::nullopt},
      {"headline", "<photoshop:Headline>H</photoshop:Headline>", 5, "H"},
      {"title before description in pattern order", "<dc:description>D</dc:description><dc:title>T</dc:title>", 1, "T"},
      {"empty", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<int> first;
    std::optional<std::string> capture;
    for (int i = 0; i < kTitlePatternCount && !first; ++i) {
      if (auto found = search_title_pattern(c.xmp, i)) {
        first = i;
        capture = std::string(*found);
      }
    }
    EXPECT_EQ(first, c.pattern) << c.name;
    EXPECT_EQ(capture, c.capture) << c.name;
  }
}

TEST(SecretCommentPattern, OneLineCaseSensitiveUntrimmed) {
  const struct {
    std::string xmp;
    std::optional<std::string> capture;
  } cases[] = {
      {"<exif:UserComment>  spaced  </exif:UserComment>", "  spaced  "},
      {"<exif:UserComment></exif:UserComment>", ""},
      {"<exif:UserComment>a\nb</exif:UserComment>", std::nullopt},
      {"<exif:UserComment>a\r b</exif:UserComment>", "a\r b"},
      {"<EXIF:USERCOMMENT>x</EXIF:USERCOMMENT>", std::nullopt},
      {"<exif:UserComment>\n<rdf:Alt>x</rdf:Alt>\n</exif:UserComment>", std::nullopt},
      // The first opening tag cannot finish on its line; a later one can.
      {"<exif:UserComment>broken\n<exif:UserComment>ok</exif:UserComment>", "ok"},
      {"<exif:UserComment>one</exif:UserComment><exif:UserComment>two</exif:UserComment>", "one"},
      {"<exif:UserComment>open only", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = search_secret_comment(c.xmp);
    EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, c.capture) << c.xmp;
  }
}

TEST(SearchCost, ManyOpeningTagsWithoutClosingStayLinear) {
  std::string xmp;
  for (int i = 0; i < 200000; ++i) xmp += "<dc:title><rdf:Alt><rdf:li>x<exif:UserComment>y";
  for (int i = 0; i < kTitlePatternCount; ++i) EXPECT_FALSE(search_title_pattern(xmp, i).has_value());
  EXPECT_FALSE(search_secret_comment(xmp).has_value());
  xmp += "</rdf:li>";
  EXPECT_EQ(search_title_pattern(xmp, 0)->size(), xmp.size() - 27 - 9);
}

TEST(Trim, RemovesAsciiAndUnicodeSpaceOnly) {
  EXPECT_EQ(trim(" \t\r\n\v\f x y \x1c\x1f"), "x y");
  EXPECT_EQ(trim("\xc2\xa0\xe3\x80\x80 word\xe2\x80\x83\xc2\x85"), "word");
  EXPECT_EQ(trim("\xe2\x80\x8b"
                 "zero width"),
            "\xe2\x80\x8b"
            "zero width");  // U+200B is no space
  EXPECT_EQ(trim(std::string_view("\0x\0", 3)), std::string_view("\0x\0", 3));
  EXPECT_EQ(trim("   "), "");
  EXPECT_TRUE(is_blank("\u3000\n"));
  EXPECT_FALSE(is_blank("."));
}

TEST(Entities, ReplacedOneAfterAnother) {
  EXPECT_EQ(replace_entities("&amp;lt;"), "<");
  EXPECT_EQ(replace_entities("&amp;amp;"), "&amp;");
  EXPECT_EQ(replace_entities("a &lt;b&gt; &quot;c&quot; &apos;d&apos; &#60;"), "a <b> \"c\" &apos;d&apos; &#60;");
  EXPECT_EQ(replace_entities("&amp;quot;&amp;gt;"), "\">");
}

TEST(Utf8, StrictValidation) {
  EXPECT_EQ(invalid_utf8_offset("plain ☃ 𝄞"), std::nullopt);
  EXPECT_EQ(invalid_utf8_offset("ab\xff"), 2u);
  EXPECT_EQ(invalid_utf8_offset("\xc0\xaf"), 0u);          // overlong
  EXPECT_EQ(invalid_utf8_offset("x\xed\xa0\x80"), 1u);     // surrogate
  EXPECT_EQ(invalid_utf8_offset("\xf4\x90\x80\x80"), 0u);  // above U+10FFFF
  EXPECT_EQ(invalid_utf8_offset("ok\xe2\x98"), 2u);        // cut short
  EXPECT_EQ(first_chars("ab☃cd", 3), "ab☃");
  EXPECT_EQ(first_chars("ab", 300), "ab");
}

TEST(Decoding, BytesInNoDeclaredEncodingAndUtf16) {
  EXPECT_EQ(bytes_to_text("caf\xc3\xa9"), "café");
  EXPECT_EQ(bytes_to_text("caf\xe9"), "café");
  EXPECT_EQ(utf16_to_utf8(std::string("H\0i\0\0\0x\0", 8), true, true), "Hi");
  EXPECT_EQ(utf16_to_utf8(std::string("\0H\0i", 4), false, false), "Hi");
  EXPECT_EQ(utf16_to_utf8(std::string("\x3d\xd8\x00\xde", 4), true, true), "😀");
  EXPECT_EQ(utf16_to_utf8(std::string("\x3d\xd8x\0", 4), true, true), "\xef\xbf\xbdx");
  EXPECT_EQ(utf16_to_utf8(std::string("A\0B", 3), true, true), "A");
}

}  // namespace
}  // namespace tessaweave::metadata_text
