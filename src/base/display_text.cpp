/*
 * Walks text one UTF-8 sequence at a time, both to escape it and to count it. sequence_length sets
 * the step in both walks, and its 0 means one stray byte, so they agree on where characters begin.
 * service_text cuts the raw text before escaping it, so the cut never splits an escape.
 */
#include "base/display_text.h"

#include "base/utf8.h"

namespace tessaweave {

namespace {

// Length of the valid UTF-8 sequence at the start of `text`, 0 when it starts with a
// byte that begins none.
std::size_t sequence_length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  // The lead byte only proposes a length, 0 for 0x80 to 0xBF; the check below also turns down
  // sequences cut short.
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || length > text.size() || !is_valid_utf8(text.substr(0, length))) return 0;
  return length;
}

void append_hex(std::string& out, const char* prefix, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += prefix;
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xF];
}

}  // namespace

std::string escape_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = sequence_length(text);
    const auto lead = static_cast<unsigned char>(text[0]);
    if (length == 0) {
      append_hex(out, "\\x", lead);
      text.remove_prefix(1);
      continue;
    }
    if (length == 1 && (lead < 0x20 || lead == 0x7F)) {
      if (lead == '\n') {
        out += "\\n";
      } else if (lead == '\r') {
        out += "\\r";
      } else if (lead == '\t') {
        out += "\\t";
      } else {
        append_hex(out, "\\x", lead);
      }
    } else if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) {
      append_hex(out, "\\u00", static_cast<unsigned char>(text[1]));  // U+0080..U+009F
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

std::string service_text(std::string_view text, std::size_t limit) {
  std::size_t characters = 0;
  std::size_t kept_bytes = text.size();
  for (std::size_t at = 0; at < text.size(); ++characters) {
    // With limit 3, "añbcd" reaches its fourth character at byte 4, so "añb" is kept while the
    // loop goes on to count 5.
    if (characters == limit) kept_bytes = at;
    const std::size_t length = sequence_length(text.substr(at));
    at += length == 0 ? 1 : length;
  }
  if (characters <= limit) return escape_control_characters(text);
  return escape_control_characters(text.substr(0, kept_bytes)) + "... (" + std::to_string(characters) +
         " characters in all)";
}

}  // namespace tessaweave
