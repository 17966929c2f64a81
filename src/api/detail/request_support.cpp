/*
 * Holds the steps of a request that do not depend on the transport: building the address and body,
 * reading the reply, and wording the retry log lines. Before sending, join_url() and with_query()
 * make the address and request_body() the bytes; afterwards is_error_status() and
 * parse_reply_body() judge the reply. Nothing here keeps state between calls. Addresses pass
 * through net::loggable_url() before they enter an error or log text.
 */
#include "api/detail/request_support.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "base/json_depth.h"
#include "net/url.h"

namespace tessaweave::api_detail {

namespace {
// The retry loop's log lines.
constexpr const char* kAttemptFailed = "محاولة {}/{} فشلت: {}";
constexpr const char* kRequestFailed = "فشل الطلب بعد {} محاولات: {}";

// Plain ASCII ranges, so the result does not depend on the locale. Bytes from 0x80 up are never
// unreserved, so each byte of a UTF-8 character is escaped separately.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// "a b&c" becomes "a+b%26c": 0x26 gives its high half 2 and its low half 6 as digits.
std::string encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}
}  // namespace

std::string strip_trailing_slashes(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url);
}

std::string join_url(std::string_view base_url, std::string_view endpoint) {
  while (!endpoint.empty() && endpoint.front() == '/') endpoint.remove_prefix(1);
  std::string url = strip_trailing_slashes(base_url);
  url += '/';
  url += endpoint;
  return url;
}

std::string form_encode(const FormFields& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out += '&';
    out += encode_component(key);
    out += '=';
    out += encode_component(value);
  }
  return out;
}

// With y=2, "/a?x=1#top" becomes "/a?x=1&y=2#top". An address already ending in "?" or "&" gets no
// second separator.
std::string with_query(std::string url, const std::optional<QueryParams>& params) {
  if (!params || params->empty()) return url;
  // A fragment never goes to the server; parameters belong before it.
  std::string fragment;
  if (auto hash = url.find('#'); hash != std::string::npos) {
    fragment = url.substr(hash);
    url.erase(hash);
  }
  if (url.find('?') == std::string::npos) {
    url += '?';
  } else if (url.back() != '?' && url.back() != '&') {
    url += '&';
  }
  url += form_encode(*params);
  return url + fragment;
}

void check_options(const RequestOptions& options) {
  if (options.data && options.json) {
    throw std::invalid_argument("a request takes either data or json as its body, not both");
  }
}

// An empty text in `data` is still a body, of length 0; only absent options give none.
std::optional<std::string> request_body(const RequestOptions& options) {
  check_options(options);
  if (options.json) return options.json->dump();
  if (!options.data) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&*options.data)) return *text;
  return form_encode(std::get<FormFields>(*options.data));
}

bool is_error_status(long status) { return status >= 400 && status <= 599; }

std::string status_error_text(long status, std::string_view url) {
  return fmt::format("{} {} Error for url: {}", status, status < 500 ? "Client" : "Server", net::loggable_url(url));
}

Json parse_reply_body(std::string_view body, std::string_view url) {
  if (body.empty()) return Json::object();
  // The parser and every later printer recurse once per level.
  if (!json_nesting_within(body, kMaxJsonReplyDepth)) {
    throw TransferError(
        fmt::format("reply from {} is nested deeper than {} levels", net::loggable_url(url), kMaxJsonReplyDepth));
  }
  // The library's own message quotes the last token read, which may be most of the body.
  try {
    return Json::parse(body);
  } catch (const Json::parse_error& e) {
    throw TransferError(
        fmt::format("reply from {} is not valid JSON (syntax error at byte {})", net::loggable_url(url), e.byte));
  } catch (const Json::exception& e) {
    throw TransferError(fmt::format("reply from {} is not valid JSON (error {})", net::loggable_url(url), e.id));
  }
}

// The bound of 40 keeps the shift valid and the milliseconds, about 1.1e15, within 64 bits.
// Attempts 0, 1 and 2 wait 1, 2 and 4 seconds.
std::chrono::milliseconds retry_wait(int attempt) { return std::chrono::seconds(1LL << std::clamp(attempt, 0, 40)); }

// `attempt` counts from 0, so the first of three failures reads 1/3.
std::string attempt_failed_line(int attempt, int retry_count, std::string_view error) {
  return fmt::format(fmt::runtime(kAttemptFailed), attempt + 1, retry_count, error);
}

std::string request_failed_line(int retry_count, std::string_view url) {
  return fmt::format(fmt::runtime(kRequestFailed), retry_count, net::loggable_url(url));
}

// A variable that is set but empty counts as unset.
std::string image_api_host() {
  const char* value = std::getenv("TESSAWEAVE_IMAGE_API_HOST");
  return value && *value ? value : TW_DEFAULT_IMAGE_API_HOST;
}

std::string image_api_base_url() { return "https://" + image_api_host() + "/v1"; }

}  // namespace tessaweave::api_detail
