#include "platform/window_events.h"

#include <xcb/xproto.h>

namespace tessaweave::platform {

std::optional<std::uintptr_t> destroyed_window(std::string_view event_type, const void* message) {
  if (event_type != "xcb_generic_event_t" || message == nullptr) return std::nullopt;
  // The high bit marks an event sent by a client: a claim, not the server's report.
  if (static_cast<const xcb_generic_event_t*>(message)->response_type != XCB_DESTROY_NOTIFY) return std::nullopt;
  return static_cast<const xcb_destroy_notify_event_t*>(message)->window;
}

// The session manager sends SIGTERM, which arrives as a stop request.
bool session_ending(std::string_view, const void*) { return false; }

}  // namespace tessaweave::platform
