#pragma once
// Text rules of the metadata reader: decoding of metadata bytes, white space, the
// entity replacements and the fixed search patterns over an XMP packet.
// Pure functions without state; callable from any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace tessaweave::metadata_text {

using ::tessaweave::invalid_utf8_offset;

// Each byte as the code point of the same number.
std::string latin1_to_utf8(std::string_view bytes);
// UTF-8 when valid, else Latin-1: for bytes stored in no declared encoding.
std::string bytes_to_text(std::string_view bytes);
// UTF-16 code units (little- or big-endian) to UTF-8; unpaired surrogates become U+FFFD.
// Stops at the first NUL code unit when stop_at_nul is set; an odd last byte is dropped.
std::string utf16_to_utf8(std::string_view bytes, bool little_endian, bool stop_at_nul);

// The first max_chars code points of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t max_chars);

// The bytes without their trailing NUL characters (C strings stored with their end mark).
std::string_view strip_trailing_nuls(std::string_view bytes);

// Whether decoded UTF-8 reads as text: valid, and free of control characters other than
// white space (tab, line feed, vertical tab, form feed, carriage return), of DEL and
// the C1 controls, and of U+FFFD, U+FFFE and U+FFFF, which decoding leaves where the
// bytes were no text in their encoding.
bool is_text(std::string_view utf8);

// Removes leading and trailing white space: ASCII spaces and controls \t\n\v\f\r,
// \x1c-\x1f, and the Unicode spaces (U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). Expects valid UTF-8.
std::string_view trim(std::string_view text);
bool is_blank(std::string_view text);

// "&amp;" -> "&", then "&lt;" -> "<", then "&gt;" -> ">", then "&quot;" -> '"', each over
// the whole text in turn (so "&amp;lt;" ends as "<").
std::string replace_entities(std::string text);

// One of the title patterns, searched over the whole text with the dot matching line
// breaks and letter case ignored; the captured text (untrimmed) of the leftmost match.
// index is 0..5 in the order of kTitlePatterns.
std::optional<std::string_view> search_title_pattern(std::string_view xmp, int index);
inline constexpr int kTitlePatternCount = 6;

// "<exif:UserComment>(.*?)</exif:UserComment>", case-sensitive, the dot not matching a
// line feed: the captured text of the leftmost match.
std::optional<std::string_view> search_secret_comment(std::string_view xmp);

}  // namespace tessaweave::metadata_text
