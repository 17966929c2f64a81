#pragma once
// What the HTTP module (libcurl and everything it loads, behind curl_transfer.cpp) hands
// the program: one table of functions. Nothing is thrown across; failures come back as
// an Outcome and are thrown again on the program's side.
#include <cstdint>
#include <string>
#include <string_view>

#include "net/detail/origin.h"
#include "net/http_transfer.h"

namespace tessaweave::net::detail {

inline constexpr const char* kHttpModule = "tessaweave-http";
inline constexpr const char* kHttpModuleEntry = "tessaweave_http_module";

struct Outcome {
  bool failed = false;
  Failure failure = Failure::other;
  std::string message;
};

struct HttpModule {
  static constexpr std::uint64_t kLayout = 2;  // raised with every change below
  const char* version;                         // TW_VERSION of the build that made the module
  std::uint64_t layout;                        // kLayout of that build
  // A reused handle (see Session); nullptr with `outcome` set when none can be made.
  void* (*open_session)(bool keep_cookies, Outcome& outcome) noexcept;
  void (*close_session)(void* session) noexcept;
  // On `session`, or on a handle of its own for this one transfer when it is nullptr.
  void (*perform)(void* session, const Request& request, const Limits& limits, Reply& reply, Outcome& outcome) noexcept;
  bool (*parse_origin)(std::string_view url, Origin& origin) noexcept;
};

}  // namespace tessaweave::net::detail
