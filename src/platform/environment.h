#pragma once
// Environment variables as UTF-8 text (Windows keeps them in UTF-16; its narrow
// getenv gives them in the ANSI code page).
#include <optional>
#include <string>

namespace tessaweave::platform {

// The value of `name`, or nothing when it is not set.
std::optional<std::string> environment_value(const char* name);

// Sets `name` to `value` for this process and the programs it starts from now on; nothing
// removes it. Not safe while another thread reads or changes the environment.
// Windows cannot hold an empty value: there it removes the variable too.
void set_environment_value(const char* name, const std::optional<std::string>& value);

}  // namespace tessaweave::platform
