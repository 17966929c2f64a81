/*
 * Converts a whole legacy string to UTF-8 in one iconv call, opening a descriptor per call so that
 * threads share no conversion state.
 */
#include "platform/text_encoding.h"

#include <iconv.h>

namespace tessaweave::platform {

namespace {

const char* iconv_name(LegacyEncoding encoding) {
  switch (encoding) {
    case LegacyEncoding::euc_jp:
      return "EUC-JP";
    case LegacyEncoding::iso_2022_jp:
      return "ISO-2022-JP";
  }
  return "";
}

}  // namespace

std::optional<std::string> utf8_from_legacy(LegacyEncoding encoding, std::string_view bytes) {
  iconv_t cd = iconv_open("UTF-8", iconv_name(encoding));
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // No character of these encodings needs more than 4 UTF-8 bytes per input byte.
  std::string out(bytes.size() * 4 + 16, '\0');
  std::string in(bytes);
  char* ip = in.data();
  size_t il = in.size();
  char* op = out.data();
  size_t ol = out.size();
  const size_t rc = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1) || il != 0) return std::nullopt;
  // iconv counts ol down to the unused space: 2 input bytes give a 24-byte buffer, and one 3-byte
  // character leaves ol at 21, so 3 bytes stay.
  out.resize(out.size() - ol);
  return out;
}

}  // namespace tessaweave::platform
