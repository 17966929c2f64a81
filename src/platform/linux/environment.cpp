/*
 * Reads, sets and removes variables of this process, with nullopt standing for an unset variable.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace tessaweave::platform {

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing gives an empty string, not nullopt.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set_environment_value(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace tessaweave::platform
