#pragma once
// Window-system events the widget toolkit passes by: read from the native events its
// event filters see. Pure; runs on whatever thread delivers the event (the UI thread).
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaweave::platform {

// The native handle of the window whose destruction `message` reports, for a native
// event of kind `event_type` as the toolkit names it ("xcb_generic_event_t"); nullopt
// for every other event, and for a report another program merely sent.
std::optional<std::uintptr_t> destroyed_window(std::string_view event_type, const void* message);

// True when `message` says the user's session is ending now (logoff, shutdown): the system
// ends the process soon after the event is handled, so the program cleans up before it
// returns. Windows' WM_ENDSESSION; other systems end a session by signals.
bool session_ending(std::string_view event_type, const void* message);

}  // namespace tessaweave::platform
