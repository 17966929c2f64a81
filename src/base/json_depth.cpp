/*
 * Measures bracket nesting in one pass with plain counters, so a deeply nested text costs no
 * recursion.
 */
#include "base/json_depth.h"

#include <algorithm>

namespace tessaweave {

std::size_t json_nesting_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The test for depth above zero keeps a stray closer from wrapping the unsigned counter.
      --depth;
    }
  }
  return deepest;
}

}  // namespace tessaweave
