#pragma once
// Address rules shared by every HTTP client of the program: which addresses may be
// spoken to, how an address may appear in a log line or message, and whether a redirect
// may be followed and with which credentials.
#include <string>
#include <string_view>

namespace tessaweave::net {

// True for an address whose scheme is http or https (any letter case).
bool is_http_url(std::string_view url);

// The address as it may be logged or printed: without user name and password, without
// query values (the names stay: "?token=&page="), without fragment, control characters as
// percent escapes ("%0D%0A"), cut to a readable length. Works on any text, address or not.
std::string loggable_url(std::string_view url);

enum class RedirectStep {
  follow,                      // same scheme, host and port: the request goes on as it was
  follow_without_credentials,  // another origin: Authorization, cookies we set and keys stay behind
  refuse,                      // not http(s), https -> http, or not an address at all
};

// The one redirect rule: from `from` (the address just asked) to `to` (absolute).
RedirectStep redirect_step(std::string_view from, std::string_view to);

// Header names that carry credentials and never go to another origin.
bool is_credential_header(std::string_view name);

}  // namespace tessaweave::net
