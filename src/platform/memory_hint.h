#pragma once
// Hints about large buffers the program is about to fill (a file read whole, decoded
// pixels). Touched page by page, tens of megabytes cost thousands of page faults, and on
// a virtual machine each one is dear; mapped in one call, in large pages where the system
// allows, they cost a fraction of that.
#include <cstddef>

namespace tessaweave::platform {

// `data` points to `size` freshly allocated bytes that are about to be written in full:
// map them now. A hint only: small buffers, systems without such a call and failures
// leave everything as it was, and the contents never change.
void prepare_for_filling(void* data, std::size_t size);

}  // namespace tessaweave::platform
