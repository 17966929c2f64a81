#include "platform/foreground_window.h"

#include "platform/windows/windows_api.h"

namespace tessaweave::platform {

bool set_foreground_window(std::uintptr_t native_handle) {
  HWND window = reinterpret_cast<HWND>(native_handle);
  if (window == nullptr || !IsWindow(window)) return false;
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  // Windows refuses the foreground to a process that does not own it; the taskbar then
  // flashes the button instead, which is the best an application may do.
  return SetForegroundWindow(window) != FALSE;
}

void allow_foreground_for_others() { AllowSetForegroundWindow(ASFW_ANY); }

}  // namespace tessaweave::platform
