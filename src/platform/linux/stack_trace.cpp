/*
 * Captures at most 64 frames of the calling thread and joins their descriptions into indented
 * lines; an exception yields an empty string.
 */
#include "platform/stack_trace.h"

#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace tessaweave::platform {

std::string current_stack_trace() {
  try {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    // The strings live inside this one malloc'ed block, so freeing the array frees them too.
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    std::string trace;
    for (int i = 0; symbols && i < count; ++i) {
      trace += "  ";
      trace += symbols.get()[i];
      trace += '\n';
    }
    return trace;
  } catch (...) {
    return {};
  }
}

}  // namespace tessaweave::platform
