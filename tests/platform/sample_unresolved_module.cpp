// A module whose code calls a function that no library provides, for the loader's test
// of binding at load.
#include "platform/program_module.h"

extern "C" int tw_sample_nowhere();

TW_MODULE_ENTRY int tw_sample_calls_nowhere() { return tw_sample_nowhere() + 1; }
