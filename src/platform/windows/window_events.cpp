#include "platform/window_events.h"

#include "platform/windows/windows_api.h"

namespace tessaweave::platform {

// Only the thread that made a window may destroy it on Windows: nothing from outside can.
std::optional<std::uintptr_t> destroyed_window(std::string_view, const void*) { return std::nullopt; }

// WM_QUERYENDSESSION only asks, and another program may still veto the logoff; a
// WM_ENDSESSION whose wParam is FALSE says it was cancelled.
bool session_ending(std::string_view event_type, const void* message) {
  if (event_type != "windows_generic_MSG" || message == nullptr) return false;
  const auto* msg = static_cast<const MSG*>(message);
  return msg->message == WM_ENDSESSION && msg->wParam != FALSE;
}

}  // namespace tessaweave::platform
