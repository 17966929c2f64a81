#pragma once
// The platform's line end for text files we write (config.json, the log files).
#include <string>
#include <string_view>

namespace tessaweave {

#ifdef _WIN32
inline constexpr std::string_view kLineEnd = "\r\n";
#else
inline constexpr std::string_view kLineEnd = "\n";
#endif

// `text` with each line feed written as the platform's line end, as a file opened in text
// mode would have it.
inline std::string with_native_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\n')
      out += kLineEnd;
    else
      out += c;
  }
  return out;
}

}  // namespace tessaweave
