/*
 * Decides how an address may be shown and whether a redirect may be followed. For showing, the
 * text is taken apart by hand, so it need not be a valid address: private pieces are dropped
 * first, then control characters are escaped, and the length is cut last. The redirect rule
 * instead compares origins as the HTTP module parses them, so asking it can load that module and
 * throw when it is not available. The functions here keep no state between calls.
 */
#include "net/url.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "net/detail/origin.h"

namespace tessaweave::net {

namespace {

constexpr std::size_t kLongestShownUrl = 200;

bool iequals(std::string_view a, std::string_view b) {
  // The sizes must be compared first, because std::equal reads as many characters from b as a has.
  // The casts matter too: std::tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// Control characters (C0, DEL, and C1 as UTF-8) written as percent escapes, as they would
// stand in an address: a line break or a terminal's escape sequence never reaches a line.
std::string escape_controls(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  const auto escape = [&](unsigned char byte) {
    out += '%';
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80;
    if (byte < 0x20 || byte == 0x7F) {
      escape(byte);
    } else if (c1) {
      escape(byte);
      escape(static_cast<unsigned char>(text[++i]));
    } else {
      out += text[i];
    }
  }
  return out;
}

// Backs off so that a cut never splits a UTF-8 sequence or a percent escape.
std::string cut(std::string text) {
  if (text.size() <= kLongestShownUrl) return text;
  // text[end] is the first byte to be dropped. While it is a UTF-8 continuation byte, the cut
  // would fall inside a character, so it moves back to that character's lead byte.
  std::size_t end = kLongestShownUrl;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  if (end >= 1 && text[end - 1] == '%') end -= 1;
  // With "%0D" starting at index 198, a cut at 200 would leave "%0", so end becomes 198. The dots
  // come on top, so a result can reach 203 bytes.
  if (end >= 2 && text[end - 2] == '%') end -= 2;
  text.resize(end);
  return text + "...";
}

}  // namespace

bool is_http_url(std::string_view url) { return starts_with_ci(url, "http://") || starts_with_ci(url, "https://"); }

std::string loggable_url(std::string_view url) {
  std::string out;
  std::string_view rest = url;
  if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    const std::size_t authority_start = scheme_end + 3;
    // The authority ends here so that an '@' in the path or query is not taken for the end of the
    // user name and password.
    std::size_t authority_end = rest.find_first_of("/?#", authority_start);
    if (authority_end == std::string_view::npos) authority_end = rest.size();
    const std::string_view authority = rest.substr(authority_start, authority_end - authority_start);
    out.append(rest.substr(0, authority_start));
    // The last '@' counts: "u:p@x@host" is shown as "host", with no piece of the password left.
    const auto at = authority.rfind('@');
    out.append(at == std::string_view::npos ? authority : authority.substr(at + 1));
    rest.remove_prefix(authority_end);
  }
  // Removed before the search for '?', so a question mark inside the fragment does not start a
  // query.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto question = rest.find('?');
  out.append(rest.substr(0, question));
  if (question != std::string_view::npos) {
    std::string_view query = rest.substr(question + 1);
    out += '?';
    bool first = true;
    // "a=1&b&c=" comes out as "a=&b&c=".
    while (true) {
      const auto amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      if (!first) out += '&';
      first = false;
      const auto eq = pair.find('=');
      out.append(pair.substr(0, eq));
      if (eq != std::string_view::npos) out += '=';
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  // Escaping can triple a byte's length, so the cut has to come after it.
  return cut(escape_controls(out));
}

RedirectStep redirect_step(std::string_view from, std::string_view to) {
  const auto target = detail::parse_origin(to);
  if (!target) return RedirectStep::refuse;
  const auto source = detail::parse_origin(from);
  if (!source) return RedirectStep::refuse;
  if (source->scheme == "https" && target->scheme == "http") return RedirectStep::refuse;
  if (source->scheme == target->scheme && iequals(source->host, target->host) && source->port == target->port) {
    return RedirectStep::follow;
  }
  return RedirectStep::follow_without_credentials;
}

bool is_credential_header(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kNames = {"Authorization", "Proxy-Authorization", "Cookie",
                                                             "X-API-Key"};
  return std::any_of(kNames.begin(), kNames.end(), [&](std::string_view n) { return iequals(n, name); });
}

}  // namespace tessaweave::net
