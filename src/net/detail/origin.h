#pragma once
// The origin of an address as libcurl parses it, for the redirect rule in url.cpp.
// Defined twice, once per side of the module boundary: in the HTTP module by libcurl's
// own parser (curl_transfer.cpp), in the program by asking that module (http_transfer.cpp).
#include <optional>
#include <string>
#include <string_view>

namespace tessaweave::net::detail {

struct Origin {
  std::string scheme;  // lower case
  std::string host;
  std::string port;  // the scheme's default when the address names none
};

// nullopt for anything libcurl does not take as an http(s) address.
std::optional<Origin> parse_origin(std::string_view url);

}  // namespace tessaweave::net::detail
