#pragma once
// Environment variables as UTF-8 text (Windows keeps them in UTF-16; its narrow
// getenv gives them in the ANSI code page).
#include <optional>
#include <string>

namespace tessaweave::platform {

// The value of `name`, or nothing when it is not set.
std::optional<std::string> environment_value(const char* name);

}  // namespace tessaweave::platform
