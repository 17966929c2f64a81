/*
 * Deals with the user outside the main window: hides the console, shows message boxes and reads a
 * line without echo. The functions share no state; the hidden read puts the console mode back
 * before it returns.
 */
#include "platform/console.h"

#include <iostream>

#include "platform/windows/wide_text.h"
#include "platform/windows/windows_api.h"

namespace tessaweave::platform {

void hide_console_window() {
  if (HWND console = GetConsoleWindow(); console != nullptr) ShowWindow(console, SW_HIDE);
}

void show_message_box(MessageKind kind, const std::string& title, const std::string& text) {
  const UINT icon = kind == MessageKind::error ? MB_ICONERROR : MB_ICONWARNING;
  MessageBoxW(nullptr, windows::to_wide(text).c_str(), windows::to_wide(title).c_str(),
              MB_OK | icon | MB_SETFOREGROUND | MB_TASKMODAL);
}

bool read_hidden_line(const std::string& prompt, std::string& line) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  // GetConsoleMode fails for a pipe or a file, so redirected input is read without a prompt or a
  // mode change.
  const bool console = input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &saved) != 0;
  if (console) {
    SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::cerr << prompt << std::flush;
  }
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  if (console) {
    SetConsoleMode(input, saved);
    // The user's Enter was not echoed either, so the line break is written here.
    std::cerr << "\n";
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return got;
}

}  // namespace tessaweave::platform
