#pragma once
// UTF-16 <-> UTF-8 for the Windows implementations: the system speaks UTF-16, the rest
// of the program UTF-8. Only for files in this folder.
#include <string>
#include <string_view>

namespace tessaweave::platform::windows {

// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide);
// Invalid UTF-8 becomes U+FFFD.
std::wstring to_wide(std::string_view utf8);
// The system's text for an error code, in UTF-8, without the trailing line end.
std::string error_text(unsigned long code);

}  // namespace tessaweave::platform::windows
