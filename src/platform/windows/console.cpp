#include "platform/console.h"

#include <iostream>

#include "platform/windows/windows_api.h"

namespace tessaweave::platform {

void hide_console_window() {
  if (HWND console = GetConsoleWindow(); console != nullptr) ShowWindow(console, SW_HIDE);
}

bool read_hidden_line(const std::string& prompt, std::string& line) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  const bool console = input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &saved) != 0;
  if (console) {
    SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::cerr << prompt << std::flush;
  }
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  if (console) {
    SetConsoleMode(input, saved);
    std::cerr << "\n";
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return got;
}

}  // namespace tessaweave::platform
