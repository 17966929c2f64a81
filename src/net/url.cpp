#include "net/url.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "net/detail/origin.h"

namespace tessaweave::net {

namespace {

constexpr std::size_t kLongestShownUrl = 200;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// Backs off so that a cut never splits a UTF-8 sequence.
std::string cut(std::string text) {
  if (text.size() <= kLongestShownUrl) return text;
  std::size_t end = kLongestShownUrl;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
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
    std::size_t authority_end = rest.find_first_of("/?#", authority_start);
    if (authority_end == std::string_view::npos) authority_end = rest.size();
    const std::string_view authority = rest.substr(authority_start, authority_end - authority_start);
    out.append(rest.substr(0, authority_start));
    const auto at = authority.rfind('@');
    out.append(at == std::string_view::npos ? authority : authority.substr(at + 1));
    rest.remove_prefix(authority_end);
  }
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto question = rest.find('?');
  out.append(rest.substr(0, question));
  if (question != std::string_view::npos) {
    std::string_view query = rest.substr(question + 1);
    out += '?';
    bool first = true;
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
  return cut(std::move(out));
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
