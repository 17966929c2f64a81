#pragma once
// Calendar time in the user's time zone, the thread-safe way each system offers.
#include <ctime>

namespace tessaweave::platform {

// The broken-down local time of `t`; all fields zero when the system cannot convert it.
std::tm local_time(std::time_t t);

}  // namespace tessaweave::platform
