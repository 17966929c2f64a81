#include "platform/environment.h"

#include <cstdlib>

#include "platform/windows/wide_text.h"

namespace tessaweave::platform {

std::optional<std::string> environment_value(const char* name) {
  const wchar_t* value = _wgetenv(windows::to_wide(name).c_str());
  if (value == nullptr) return std::nullopt;
  return windows::to_utf8(value);
}

void set_environment_value(const char* name, const std::optional<std::string>& value) {
  // The C runtime's copy, which _wgetenv reads, and the system's, which CreateProcessW
  // passes on, both change here; an empty value removes the variable from both.
  _wputenv_s(windows::to_wide(name).c_str(), value ? windows::to_wide(*value).c_str() : L"");
}

}  // namespace tessaweave::platform
