#include "platform/local_time.h"

namespace tessaweave::platform {

// localtime_r fills the caller's buffer, not shared static storage; failure gives a zeroed tm.
std::tm local_time(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::tm{};
  return tm;
}

}  // namespace tessaweave::platform
