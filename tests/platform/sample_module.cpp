// A module for the loader's tests: an entry with state of its own, tables of this build,
// of another version, of another layout and from before layouts were numbered, and a
// function that is not an entry and so must not be found from outside.
#include "sample_module.h"

#include "platform/program_module.h"

namespace {
int calls = 0;
using tessaweave::test::SampleTable;
constexpr SampleTable kTable{TW_VERSION, SampleTable::kLayout, 42};
constexpr SampleTable kOldTable{"0.9.0", SampleTable::kLayout, 41};
constexpr SampleTable kOtherLayoutTable{TW_VERSION, SampleTable::kLayout + 1, 43};
}  // namespace

int sample_helper(int n) { return n + 1; }

TW_MODULE_ENTRY int tw_sample_next() { return sample_helper(calls++); }
TW_MODULE_ENTRY const SampleTable* tw_sample_table() { return &kTable; }
TW_MODULE_ENTRY const SampleTable* tw_sample_old_table() { return &kOldTable; }
TW_MODULE_ENTRY const SampleTable* tw_sample_other_layout_table() { return &kOtherLayoutTable; }

namespace {
constexpr tessaweave::test::UnnumberedSampleTable kUnnumberedTable{TW_VERSION, &tw_sample_next};
}  // namespace

TW_MODULE_ENTRY const tessaweave::test::UnnumberedSampleTable* tw_sample_unnumbered_table() {
  return &kUnnumberedTable;
}
