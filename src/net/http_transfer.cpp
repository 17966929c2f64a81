// The program's side of the HTTP module: loads it on the first transfer (or the first
// redirect rule asked) and forwards.
#include "net/http_transfer.h"

#include <string>

#include "net/detail/http_module.h"
#include "platform/program_module.h"

namespace tessaweave::net {

namespace {

const detail::HttpModule& http_module() {
  // The static is set on the first call only, and threads that arrive together wait for that one
  // load. If the load throws, the static stays unset, so the next call tries again.
  static const detail::HttpModule* const module = [] {
    try {
      return &platform::program_module_table<detail::HttpModule>(detail::kHttpModule, detail::kHttpModuleEntry);
    } catch (const std::exception& e) {
      // Rethrown as Error so that a missing module reaches callers as the same type as a failed
      // transfer.
      throw Error(Failure::other, std::string("HTTP is not available: ") + e.what());
    }
  }();
  return *module;
}

void throw_if_failed(const detail::Outcome& outcome) {
  if (outcome.failed) throw Error(outcome.failure, outcome.message);
}

Reply perform_on(void* session, const Request& request, const Limits& limits) {
  Reply reply;
  detail::Outcome outcome;
  http_module().perform(session, request, limits, reply, outcome);
  // Checked before the return, so a partly filled reply is dropped when the transfer failed.
  throw_if_failed(outcome);
  return reply;
}

}  // namespace

namespace detail {

std::optional<Origin> parse_origin(std::string_view url) {
  Origin origin;
  if (!http_module().parse_origin(url, origin)) return std::nullopt;
  return origin;
}

}  // namespace detail

Session::Session(bool keep_cookies) {
  detail::Outcome outcome;
  handle_ = http_module().open_session(keep_cookies, outcome);
  // When this throws, the constructor has not finished and the destructor does not run, so
  // close_session is never called for a session that failed to open.
  throw_if_failed(outcome);
}

Session::~Session() { http_module().close_session(handle_); }

Reply Session::perform(const Request& request, const Limits& limits) { return perform_on(handle_, request, limits); }

Reply perform(const Request& request, const Limits& limits) { return perform_on(nullptr, request, limits); }

}  // namespace tessaweave::net
