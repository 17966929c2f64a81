#include "platform/display.h"

namespace tessaweave::platform {

// A Windows session always has its desktop.
void require_display() {}

}  // namespace tessaweave::platform
