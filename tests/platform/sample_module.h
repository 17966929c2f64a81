#pragma once
// The table the loader tests' sample module hands over.
namespace tessaweave::test {

struct SampleTable {
  const char* version;
  int answer;
};

}  // namespace tessaweave::test
