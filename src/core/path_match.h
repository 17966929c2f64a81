#pragma once
// Path-pattern match used by the folder monitor's ignore patterns and file types.
//
// Both path and pattern are split into components at '\' and '/'; letter case does not
// count. A relative pattern is matched from the right ("*.tmp" against the file name,
// "cache/*.tmp" against the folder and the file name); a pattern with a drive ("C:") or a
// root ("/") must cover the whole path. Every component is a shell wildcard: '*', '?',
// '[set]', '[!set]', which never reach across a component boundary.
//
// A pure function; safe on any thread.
#include <stdexcept>
#include <string_view>

namespace tessaweave {

// Thrown for an empty pattern, which is an error rather than a mismatch.
class InvalidPatternError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

bool path_matches(std::string_view path, std::string_view pattern);

}  // namespace tessaweave
