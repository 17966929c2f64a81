#pragma once
// The process's console window. Windows hides it at start; other systems have none.
#include <string>

namespace tessaweave::platform {

// Hides the console window of this process, if it has one. Never throws.
void hide_console_window();

// One line of standard input without the line end, for secrets: when the input is a
// terminal, `prompt` is shown on standard error and what is typed is not shown. False at
// the end of the input.
bool read_hidden_line(const std::string& prompt, std::string& line);

}  // namespace tessaweave::platform
