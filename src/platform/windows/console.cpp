#include "platform/console.h"

#include "platform/windows/windows_api.h"

namespace tessaweave::platform {

void hide_console_window() {
  if (HWND console = GetConsoleWindow(); console != nullptr) ShowWindow(console, SW_HIDE);
}

}  // namespace tessaweave::platform
