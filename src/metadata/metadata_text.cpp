/*
 * Finds marked-up text in XMP packets and converts, trims and checks text at byte level. The title
 * search locates an opening tag, runs match_prefix over the steps of its pattern and captures up
 * to the nearest closing tag, ignoring ASCII case; the secret comment search compares exactly and
 * stays within one line. The white-space helpers serve both the matcher and trim, so both agree on
 * what a space is. Searches, trim and first_chars return views into the caller's text, which must
 * outlive them, while the converters return new strings.
 */
#include "metadata/metadata_text.h"

#include <array>
#include <cstring>

namespace tessaweave::metadata_text {

namespace {

// The search patterns. Each is a fixed prefix (literals, white-space runs and one run of
// characters other than '>'), then the captured text, then a closing literal. Every
// run in a prefix is followed by a literal starting with '<' or '>', which the run
// cannot consume, so the greedy run is the only way the prefix can match and the
// search needs no backtracking.
enum class Item { literal, spaces, not_gt };
struct Step {
  Item item;
  std::string_view text;  // for literals
};
// The first prefix step must be a literal starting with '<', since search_title_pattern passes it
// to find_ci to locate candidates. prefix_size counts the steps in use; the rest of the array is
// ignored.
struct Pattern {
  std::array<Step, 8> prefix;
  int prefix_size;
  std::string_view closing;
};

constexpr Step lit(std::string_view t) { return {Item::literal, t}; }
constexpr Step ws() { return {Item::spaces, {}}; }
constexpr Step not_gt() { return {Item::not_gt, {}}; }

// "<dc:title>\s*<rdf:Alt>\s*<rdf:li[^>]*>(.*?)</rdf:li>"
// "<dc:title>(.*?)</dc:title>"
// "<dc:description>\s*<rdf:Alt>\s*<rdf:li[^>]*>(.*?)</rdf:li>"
// "<dc:description>(.*?)</dc:description>"
// "<dc:subject>\s*<rdf:Bag>\s*<rdf:li>(.*?)</rdf:li>"
// "<photoshop:Headline>(.*?)</photoshop:Headline>"
const std::array<Pattern, kTitlePatternCount> kTitlePatterns = {{
    {{lit("<dc:title>"), ws(), lit("<rdf:Alt>"), ws(), lit("<rdf:li"), not_gt(), lit(">")}, 7, "</rdf:li>"},
    {{lit("<dc:title>")}, 1, "</dc:title>"},
    {{lit("<dc:description>"), ws(), lit("<rdf:Alt>"), ws(), lit("<rdf:li"), not_gt(), lit(">")}, 7, "</rdf:li>"},
    {{lit("<dc:description>")}, 1, "</dc:description>"},
    {{lit("<dc:subject>"), ws(), lit("<rdf:Bag>"), ws(), lit("<rdf:li>")}, 5, "</rdf:li>"},
    {{lit("<photoshop:Headline>")}, 1, "</photoshop:Headline>"},
}};

constexpr std::string_view kSecretOpen = "<exif:UserComment>";
constexpr std::string_view kSecretClose = "</exif:UserComment>";

// Folds ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// compare exactly.
unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

bool equals_ci(std::string_view text, std::size_t pos, std::string_view literal) {
  // Testing pos first keeps the unsigned subtraction from wrapping.
  if (pos > text.size() || text.size() - pos < literal.size()) return false;
  for (std::size_t i = 0; i < literal.size(); ++i)
    if (lower(static_cast<unsigned char>(text[pos + i])) != lower(static_cast<unsigned char>(literal[i]))) return false;
  return true;
}

// First position >= from where literal (which starts with '<') occurs, ignoring case.
std::size_t find_ci(std::string_view text, std::size_t from, std::string_view literal) {
  while (from < text.size()) {
    // '<' has no other case, so an exact byte search finds every candidate and equals_ci runs only
    // there.
    const void* hit = std::memchr(text.data() + from, literal[0], text.size() - from);
    if (!hit) return std::string_view::npos;
    std::size_t pos = static_cast<const char*>(hit) - text.data();
    if (equals_ci(text, pos, literal)) return pos;
    from = pos + 1;
  }
  return std::string_view::npos;
}

// Last position where literal occurs, ignoring case.
std::size_t rfind_ci(std::string_view text, std::string_view literal) {
  // Without this test the unsigned subtraction below would wrap for a text shorter than the
  // literal.
  if (text.size() < literal.size()) return std::string_view::npos;
  // The condition compares and then decrements, so position 0 is visited too: with 12 bytes of
  // text and a 10-byte literal, pos takes 2, 1, 0.
  for (std::size_t pos = text.size() - literal.size() + 1; pos-- > 0;)
    if (text[pos] == literal[0] && equals_ci(text, pos, literal)) return pos;
  return std::string_view::npos;
}

// Byte length of the white-space character at pos, 0 when there is none.
std::size_t space_length(std::string_view text, std::size_t pos) {
  // Past the end it yields 0x100, which equals no byte, so a character cut off by the end of the
  // text is not taken for a space.
  auto at = [&](std::size_t i) -> unsigned {
    return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0x100u;
  };
  unsigned c = at(0);
  // Besides the ASCII spaces and the separators 0x1c to 0x1f, the tests below accept the UTF-8
  // forms of U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
  if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) return 1;
  if (c == 0xc2 && (at(1) == 0x85 || at(1) == 0xa0)) return 2;
  if (c == 0xe1 && at(1) == 0x9a && at(2) == 0x80) return 3;
  if (c == 0xe2 && at(1) == 0x80 &&
      ((at(2) >= 0x80 && at(2) <= 0x8a) || at(2) == 0xa8 || at(2) == 0xa9 || at(2) == 0xaf))
    return 3;
  if (c == 0xe2 && at(1) == 0x81 && at(2) == 0x9f) return 3;
  if (c == 0xe3 && at(1) == 0x80 && at(2) == 0x80) return 3;
  return 0;
}

// Length of the white-space character that ends just before `end`, 0 when there is none.
std::size_t space_length_before(std::string_view text, std::size_t end) {
  // The length found must reach exactly to end. For " a" the try with n = 2 finds a space of
  // length 1, which does not count because 'a' follows it.
  for (std::size_t n = 1; n <= 3 && n <= end; ++n)
    if (space_length(text, end - n) == n) return n;
  return 0;
}

// Matches the prefix at pos; the position after it, or npos.
std::size_t match_prefix(std::string_view text, std::size_t pos, const Pattern& p) {
  // Both kinds of run may be empty. A run of non-'>' characters that hits the end of the text
  // leaves the following ">" literal to fail, so an unfinished tag does not match.
  for (int i = 0; i < p.prefix_size; ++i) {
    const Step& s = p.prefix[i];
    switch (s.item) {
      case Item::literal:
        if (!equals_ci(text, pos, s.text)) return std::string_view::npos;
        pos += s.text.size();
        break;
      case Item::spaces:
        while (std::size_t n = space_length(text, pos)) pos += n;
        break;
      case Item::not_gt:
        while (pos < text.size() && text[pos] != '>') ++pos;
        break;
    }
  }
  return pos;
}

// Encodes without checking, so callers must keep surrogates and values above U+10FFFF out. U+00E9,
// for example, takes the second branch and becomes c3 a9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// One pass from left to right; inserted text is not searched again. The searched text must not be
// empty, or the loop would never advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t pos; (pos = text.find(from, start)) != std::string::npos; start = pos + from.size()) {
    out.append(text, start, pos - start);
    out.append(to);
  }
  // Each match moves start past at least one byte, so 0 means there was none and the text stays as
  // it is.
  if (start == 0) return;
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) append_utf8(out, static_cast<unsigned char>(ch));
  return out;
}

// One invalid byte sends the whole string through Latin-1, valid sequences included, so the result
// is always valid UTF-8.
std::string bytes_to_text(std::string_view bytes) {
  if (!invalid_utf8_offset(bytes)) return std::string(bytes);
  return latin1_to_utf8(bytes);
}

std::string utf16_to_utf8(std::string_view bytes, bool little_endian, bool stop_at_nul) {
  std::string out;
  // An odd last byte is dropped.
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) -> char32_t {
    auto a = static_cast<unsigned char>(bytes[2 * i]);
    auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return little_endian ? (a | (b << 8)) : ((a << 8) | b);
  };
  for (std::size_t i = 0; i < units; ++i) {
    char32_t u = unit(i);
    if (u == 0 && stop_at_nul) break;
    if (u >= 0xd800 && u <= 0xdbff && i + 1 < units) {
      char32_t v = unit(i + 1);
      if (v >= 0xdc00 && v <= 0xdfff) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // extra ++i steps over the second half.
        append_utf8(out, 0x10000 + ((u - 0xd800) << 10) + (v - 0xdc00));
        ++i;
        continue;
      }
    }
    // A surrogate without its partner, including a high one in the last unit, becomes U+FFFD,
    // which is_text refuses.
    if (u >= 0xd800 && u <= 0xdfff) u = 0xfffd;
    append_utf8(out, u);
  }
  return out;
}

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;  // continuation byte
    // Tested at the first byte of a character, so the cut never splits one: "héllo" limited to 2
    // gives the three bytes of "hé".
    if (count == max_chars) return text.substr(0, i);
    ++count;
  }
  return text;
}

std::string_view strip_trailing_nuls(std::string_view bytes) {
  while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
  return bytes;
}

bool is_text(std::string_view utf8) {
  if (invalid_utf8_offset(utf8)) return false;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // Tab through carriage return are allowed; the other ASCII control characters, NUL and DEL
    // among them, are not.
    if ((c < 0x20 && (c < 0x09 || c > 0x0d)) || c == 0x7f) return false;
    if (c == 0xc2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xa0) return false;  // C1
    if (c == 0xef && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0xbf &&
        static_cast<unsigned char>(utf8[i + 2]) >= 0xbd)
      return false;  // U+FFFD, U+FFFE, U+FFFF
  }
  return true;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (std::size_t n = space_length(text, begin)) begin += n;
  std::size_t end = text.size();
  // For text that is all white space begin already equals the size, so the loop does not run and
  // the result is empty.
  while (end > begin) {
    std::size_t n = space_length_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::string replace_entities(std::string text) {
  // The replacements run one after another over the whole text, so their order shows in the
  // result: "&amp;lt;" becomes "&lt;" here and "<" in the next step. Other entities, numeric ones
  // included, stay as written.
  replace_all(text, "&amp;", "&");
  replace_all(text, "&lt;", "<");
  replace_all(text, "&gt;", ">");
  replace_all(text, "&quot;", "\"");
  return text;
}

std::optional<std::string_view> search_title_pattern(std::string_view xmp, int index) {
  if (index < 0 || index >= kTitlePatternCount) return std::nullopt;
  const Pattern& p = kTitlePatterns[static_cast<std::size_t>(index)];
  // A capture can only end at a closing literal; past the last one nothing matches.
  const std::size_t last_close = rfind_ci(xmp, p.closing);
  if (last_close == std::string_view::npos) return std::nullopt;
  const std::string_view opening = p.prefix[0].text;
  for (std::size_t start = find_ci(xmp, 0, opening); start != std::string_view::npos;
       start = find_ci(xmp, start + 1, opening)) {
    std::size_t capture = match_prefix(xmp, start, p);
    // An opening tag whose prefix does not match is passed over and the search resumes one byte
    // further on, so a later tag of the same name can still match.
    if (capture == std::string_view::npos || capture > last_close) continue;
    // Taking the nearest closing tag keeps the capture as short as possible. It may span lines and
    // may be empty.
    std::size_t close = find_ci(xmp, capture, p.closing);  // found: last_close lies ahead
    return xmp.substr(capture, close - capture);
  }
  return std::nullopt;
}

std::optional<std::string_view> search_secret_comment(std::string_view xmp) {
  // Both positions carry over from one opening tag to the next and are searched again only once
  // they fall behind the capture. In "<exif:UserComment>a", a line end,
  // "<exif:UserComment>b</exif:UserComment>", the second tag reuses the closing position found for
  // the first.
  std::size_t close = 0, line_end = 0;
  bool close_known = false, line_end_known = false;
  for (std::size_t start = xmp.find(kSecretOpen); start != std::string_view::npos;
       start = xmp.find(kSecretOpen, start + 1)) {
    const std::size_t capture = start + kSecretOpen.size();
    // Both searches move forward only, so each byte is looked at a bounded number of times.
    if (!close_known || (close != std::string_view::npos && close < capture)) {
      close = xmp.find(kSecretClose, capture);
      close_known = true;
    }
    // No closing tag after this point means none for later openings either.
    if (close == std::string_view::npos) return std::nullopt;
    if (!line_end_known || (line_end != std::string_view::npos && line_end < capture)) {
      line_end = xmp.find('\n', capture);
      line_end_known = true;
    }
    // A line end before the closing tag rules this opening out, and the next one is tried; in the
    // example above the result is "b".
    if (line_end == std::string_view::npos || close <= line_end) return xmp.substr(capture, close - capture);
  }
  return std::nullopt;
}

}  // namespace tessaweave::metadata_text
