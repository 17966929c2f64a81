#pragma once
// The process's console window. Windows hides it at start; other systems have none.

namespace tessaweave::platform {

// Hides the console window of this process, if it has one. Never throws.
void hide_console_window();

}  // namespace tessaweave::platform
