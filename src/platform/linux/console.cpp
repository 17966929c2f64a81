#include "platform/console.h"

namespace tessaweave::platform {

// A Linux program started from a terminal shares that terminal; there is no window of
// its own to hide.
void hide_console_window() {}

}  // namespace tessaweave::platform
