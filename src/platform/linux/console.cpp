#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace tessaweave::platform {

// A Linux program started from a terminal shares that terminal; there is no window of
// its own to hide.
void hide_console_window() {}

void show_message_box(MessageKind /*kind*/, const std::string& /*title*/, const std::string& /*text*/) {}

bool read_hidden_line(const std::string& prompt, std::string& line) {
  termios saved{};
  const bool terminal = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::cerr << prompt << std::flush;
  }
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << "\n";
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return got;
}

}  // namespace tessaweave::platform
