#pragma once
// Bringing a window to the foreground with the platform's own call, beyond what the
// widget toolkit does (SetForegroundWindow on Windows). Runs on the UI thread.
#include <cstdint>

namespace tessaweave::platform {

// Asks the platform to make the window with this native handle the foreground window.
// Gives false when the platform refuses or has no such call; callers ignore failures.
bool set_foreground_window(std::uintptr_t native_handle);

// Lets another process take the foreground from this one, which the user just started
// (AllowSetForegroundWindow on Windows): a second start hands it to the running instance.
// Does nothing where any process may raise its windows.
void allow_foreground_for_others();

}  // namespace tessaweave::platform
