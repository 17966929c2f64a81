#include "platform/foreground_window.h"

namespace tessaweave::platform {

// X11 and Wayland leave the foreground to the window manager; the toolkit's own
// activation request is all an application may do there.
bool set_foreground_window(std::uintptr_t) { return false; }

void allow_foreground_for_others() {}

}  // namespace tessaweave::platform
