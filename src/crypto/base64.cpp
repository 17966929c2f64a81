/*
 * Turns bytes into base64 text and back, in two alphabets that differ only in their last two
 * characters. The encoder picks letters out of a 64-character string, while both decoders look
 * characters up in a 256-entry reverse table built once per alphabet. The strict decoder accepts
 * only text the encoder itself could have produced; the lenient one tracks its place within a
 * group of four and skips what it does not know.
 */
#include "crypto/base64.h"

#include <array>
#include <cstdint>

namespace tessaweave {

namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Real values stop at 63, so this marker cannot collide with one.
constexpr std::uint8_t kInvalid = 0xFF;

std::string_view letters(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::Standard ? kStandard : kUrlSafe;
}

std::array<std::uint8_t, 256> make_table(std::string_view chars) {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  // The cast to unsigned char keeps bytes from 0x80 up from becoming negative indices where char
  // is signed.
  for (std::size_t i = 0; i < chars.size(); ++i)
    table[static_cast<unsigned char>(chars[i])] = static_cast<std::uint8_t>(i);
  return table;
}

const std::array<std::uint8_t, 256>& table_for(Base64Alphabet alphabet) {
  // Function-local statics are built on first use, and the language makes that thread-safe.
  static const auto standard = make_table(kStandard);
  static const auto url_safe = make_table(kUrlSafe);
  return alphabet == Base64Alphabet::Standard ? standard : url_safe;
}

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet) {
  const std::string_view chars = letters(alphabet);
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" is 0x4D616E, which splits into 19, 22, 5, 46 and so gives "TWFu".
    const std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                            (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
    out += chars[(v >> 18) & 63];
    out += chars[(v >> 12) & 63];
    out += chars[(v >> 6) & 63];
    out += chars[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing bytes count as zero bits: "M" gives "TQ==".
    const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    out += chars[(v >> 18) & 63];
    out += chars[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v =
        (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
    out += chars[(v >> 18) & 63];
    out += chars[(v >> 12) & 63];
    out += chars[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64_decode_strict(std::string_view text, Base64Alphabet alphabet) {
  if (text.size() % 4 != 0) throw Base64Error("its length is not a multiple of four");
  const auto& table = table_for(alphabet);
  std::size_t fill = 0;
  while (fill < 2 && fill < text.size() && text[text.size() - 1 - fill] == '=') ++fill;
  const std::string_view body = text.substr(0, text.size() - fill);
  std::string out;
  out.reserve(body.size() / 4 * 3 + 2);
  // Old bits are never cleared from `acc`; only its lowest `bits` bits are still waiting for
  // output, and higher ones simply shift out.
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : body) {
    const std::uint8_t v = table[static_cast<unsigned char>(c)];
    if (v == kInvalid) throw Base64Error("it holds a character outside the base64 alphabet");
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The encoder leaves these bits zero, so "TR==" is refused although its whole byte equals that
  // of "TQ==".
  if ((acc & ((1u << bits) - 1)) != 0) throw Base64Error("its last character has unused bits set");
  return out;
}

std::string base64_decode_lenient(std::string_view text) {
  const auto& table = table_for(Base64Alphabet::Standard);
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  int quad_pos = 0;
  int fill = 0;
  std::uint32_t left = 0;
  for (char c : text) {
    if (c == '=') {
      // A fill after two or three characters of a group completes it and ends the data;
      // a fill anywhere else is skipped like any other foreign character.
      if (quad_pos >= 2 && quad_pos + ++fill >= 4) return out;
      continue;
    }
    const std::uint8_t v = table[static_cast<unsigned char>(c)];
    if (v == kInvalid) continue;
    // A letter after a lone "=" cancels it, so only fills with no letter between them add up to a
    // complete group.
    fill = 0;
    switch (quad_pos) {
      case 0:
        left = v;
        quad_pos = 1;
        break;
      case 1:
        out += static_cast<char>((left << 2) | (v >> 4));
        left = v & 0x0F;
        quad_pos = 2;
        break;
      case 2:
        out += static_cast<char>(((left << 4) | (v >> 2)) & 0xFF);
        left = v & 0x03;
        quad_pos = 3;
        break;
      default:
        out += static_cast<char>(((left << 6) | v) & 0xFF);
        left = 0;
        quad_pos = 0;
        break;
    }
  }
  // Reached only without a completing fill: "TQ=" fails here even though its byte was already
  // decoded.
  if (quad_pos != 0) throw Base64Error("its last group of four characters is incomplete");
  return out;
}

}  // namespace tessaweave
