// A module for the loader's tests: one entry with state of its own, and a function that
// is not an entry and so must not be found from outside.
#include "platform/program_module.h"

namespace {
int calls = 0;
}

int sample_helper(int n) { return n + 1; }

TW_MODULE_ENTRY int tw_sample_next() { return sample_helper(calls++); }
