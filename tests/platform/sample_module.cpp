// A module for the loader's tests: an entry with state of its own, two tables (one of
// this build, one of another version), and a function that is not an entry and so must
// not be found from outside.
#include "sample_module.h"

#include "platform/program_module.h"

namespace {
int calls = 0;
constexpr tessaweave::test::SampleTable kTable{TW_VERSION, 42};
constexpr tessaweave::test::SampleTable kOldTable{"0.9.0", 41};
}  // namespace

int sample_helper(int n) { return n + 1; }

TW_MODULE_ENTRY int tw_sample_next() { return sample_helper(calls++); }
TW_MODULE_ENTRY const tessaweave::test::SampleTable* tw_sample_table() { return &kTable; }
TW_MODULE_ENTRY const tessaweave::test::SampleTable* tw_sample_old_table() { return &kOldTable; }
