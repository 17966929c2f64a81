#pragma once
// The nesting guard for JSON from outside (configuration files, replies of web services,
// standard input). Parsers and printers of nested values recurse per level; a text is
// measured before it is parsed so that a deeply nested one is refused cheaply.
#include <cstddef>
#include <string_view>

namespace tessaweave {

// Nesting allowed in files we read back (config.json, the encrypted store).
inline constexpr std::size_t kMaxJsonFileDepth = 1000;
// Nesting allowed in what a web service answers: far more than any real reply needs.
inline constexpr std::size_t kMaxJsonReplyDepth = 64;

// Deepest nesting of arrays and objects in a JSON text, counted outside strings (the
// top-level array or object is level 1). Works on any text, valid JSON or not.
std::size_t json_nesting_depth(std::string_view text);

inline bool json_nesting_within(std::string_view text, std::size_t limit) { return json_nesting_depth(text) <= limit; }

}  // namespace tessaweave
