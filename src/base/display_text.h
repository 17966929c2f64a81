#pragma once
// Outside text (a service's reply, a file name) made fit for a terminal and a log line:
// nothing in it can move the cursor, set a title, clear the screen or start a new line,
// and a service cannot flood the output.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessaweave {

// Every control character written as an escape: \n, \r and \t, \xHH for the other C0
// characters and DEL, \u0080 to \u009F for the C1 characters (which some terminals obey
// as escape sequences too), and \xHH for each byte that is not part of valid UTF-8.
// Everything else is kept as it is.
std::string escape_control_characters(std::string_view text);

// How many characters of a service's text reach a printed line or a log record.
inline constexpr std::size_t kLongestServiceText = 1000;

// A service's text as it enters a printed line or a log record: cut after `limit`
// characters (code points; a byte that is not UTF-8 counts as one) with the total length
// said, "... (N characters in all)", and its control characters escaped.
std::string service_text(std::string_view text, std::size_t limit = kLongestServiceText);

}  // namespace tessaweave
