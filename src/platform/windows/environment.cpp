#include "platform/environment.h"

#include <cstdlib>

#include "platform/windows/wide_text.h"

namespace tessaweave::platform {

std::optional<std::string> environment_value(const char* name) {
  const wchar_t* value = _wgetenv(windows::to_wide(name).c_str());
  if (value == nullptr) return std::nullopt;
  return windows::to_utf8(value);
}

}  // namespace tessaweave::platform
