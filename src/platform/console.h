#pragma once
// The process's console window. Windows hides it at start; other systems have none.
#include <string>

namespace tessaweave::platform {

// Hides the console window of this process, if it has one. Never throws.
void hide_console_window();

enum class MessageKind { warning, error };

// For a window program's messages that would otherwise only reach a console it does not
// have: on Windows shows `text` in a message box (no owner window, brought to the front)
// and returns when the user closes it. Elsewhere does nothing, since a program started
// there has the console its lines are printed to. Never throws.
void show_message_box(MessageKind kind, const std::string& title, const std::string& text);

// One line of standard input without the line end, for secrets: when the input is a
// terminal, `prompt` is shown on standard error and what is typed is not shown. False at
// the end of the input.
bool read_hidden_line(const std::string& prompt, std::string& line);

}  // namespace tessaweave::platform
