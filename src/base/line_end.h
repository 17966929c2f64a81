#pragma once
// The platform's line end for text files we write (config.json, the log files).
#include <string_view>

namespace tessaweave {

#ifdef _WIN32
inline constexpr std::string_view kLineEnd = "\r\n";
#else
inline constexpr std::string_view kLineEnd = "\n";
#endif

}  // namespace tessaweave
