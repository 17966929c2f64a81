#pragma once
// The table the loader tests' sample module hands over.
#include <cstdint>

namespace tessaweave::test {

struct SampleTable {
  static constexpr std::uint64_t kLayout = 3;
  const char* version;
  std::uint64_t layout;
  int answer;
};

// A table as it was before layouts were numbered: a function where the layout stands now.
struct UnnumberedSampleTable {
  const char* version;
  int (*next)();
};

}  // namespace tessaweave::test
