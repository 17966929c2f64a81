/*
 * Converts EUC-JP and ISO-2022-JP text to UTF-8, or gives nullopt when the bytes do not fit the
 * encoding. Both encodings end in one path: ISO-2022-JP is first rewritten as EUC-JP, then checked
 * for form, decoded to UTF-16 by the system's table and encoded as UTF-8. No state is kept between
 * calls, so each input must be complete text.
 */
#include "platform/text_encoding.h"

#include "platform/windows/wide_text.h"
#include "platform/windows/windows_api.h"

namespace tessaweave::platform {

namespace {

constexpr UINT kEucJpCodePage = 20932;
constexpr char kEscape = '\x1b';

bool in_euc_range(unsigned char byte) { return byte >= 0xa1 && byte <= 0xfe; }

// The system's table takes some byte pairs that are not EUC-JP (a lead byte followed by
// ASCII): only well-formed sequences go to it.
bool well_formed_euc_jp(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 1;
    if (byte == 0x8e) {
      length = 2;  // half-width katakana
    } else if (byte == 0x8f) {
      length = 3;  // JIS X 0212
    } else if (in_euc_range(byte)) {
      length = 2;
    } else if (byte >= 0x80) {
      return false;
    }
    // A sequence cut off by the end of the input is refused, such as a lone 0xa4, which needs a
    // second byte.
    if (i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto trail = static_cast<unsigned char>(bytes[i + k]);
      // After 0x8e the trail byte has a narrower range: 8e b1 passes, while 8e e0 fails although
      // 0xe0 could follow another lead byte.
      if (byte == 0x8e ? trail < 0xa1 || trail > 0xdf : !in_euc_range(trail)) return false;
    }
    i += length;
  }
  return true;
}

std::optional<std::string> from_euc_jp(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  if (!well_formed_euc_jp(bytes)) return std::nullopt;
  const int size = static_cast<int>(bytes.size());
  // The first call only measures. With MB_ERR_INVALID_CHARS a pair that the table does not map
  // makes it return 0 instead of putting in a substitute character.
  const int wide_size = MultiByteToWideChar(kEucJpCodePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (wide_size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  if (MultiByteToWideChar(kEucJpCodePage, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), wide_size) !=
      wide_size)
    return std::nullopt;
  return windows::to_utf8(wide);
}

// The system's ISO-2022-JP code page needs a helper library that not every installation
// has; its JIS X 0208 pairs are EUC-JP's with the high bits cleared, so this rewrites them.
std::optional<std::string> euc_jp_from_iso_2022_jp(std::string_view bytes) {
  std::string euc;
  bool double_byte = false;
  for (std::size_t i = 0; i < bytes.size();) {
    if (bytes[i] == kEscape) {
      // Near the end of the input substr gives fewer than three bytes, which match no sequence, so
      // a truncated escape is refused too.
      const std::string_view sequence = bytes.substr(i, 3);
      if (sequence == "\x1b$B" || sequence == "\x1b$@") {
        double_byte = true;
      } else if (sequence == "\x1b(B" || sequence == "\x1b(J") {
        double_byte = false;
      } else {
        return std::nullopt;
      }
      i += 3;
      continue;
    }
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x80) return std::nullopt;
    // In double-byte mode, control characters, spaces and 0x7f still pass through singly and leave
    // the mode as it is, so a line break does not end it.
    if (!double_byte || byte < 0x21 || byte > 0x7e) {
      euc += static_cast<char>(byte);
      ++i;
      continue;
    }
    if (i + 1 >= bytes.size()) return std::nullopt;
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    if (second < 0x21 || second > 0x7e) return std::nullopt;
    // The pair 24 22 becomes a4 a2. Both bytes were checked to be 0x21 to 0x7e, so the results
    // always fall in 0xa1 to 0xfe.
    euc += static_cast<char>(byte | 0x80);
    euc += static_cast<char>(second | 0x80);
    i += 2;
  }
  return euc;
}

}  // namespace

std::optional<std::string> utf8_from_legacy(LegacyEncoding encoding, std::string_view bytes) {
  switch (encoding) {
    case LegacyEncoding::euc_jp:
      return from_euc_jp(bytes);
    case LegacyEncoding::iso_2022_jp:
      if (auto euc = euc_jp_from_iso_2022_jp(bytes)) return from_euc_jp(*euc);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tessaweave::platform
