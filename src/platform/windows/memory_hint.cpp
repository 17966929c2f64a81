#include "platform/memory_hint.h"

namespace tessaweave::platform {

// Windows maps fresh pages cheaply enough, and large pages need a privilege users do not
// have: nothing to do.
void prepare_for_filling(void*, std::size_t) {}

}  // namespace tessaweave::platform
