#pragma once
// The calling thread's stack as text, for the crash report a failure leaves in the log.

#include <string>

namespace tessaweave::platform {

// One frame per line, innermost first, each indented by two spaces: the symbol where the
// system can name it, else the module and the offset into it. Empty when the system
// cannot walk the stack. Never throws.
std::string current_stack_trace();

}  // namespace tessaweave::platform
