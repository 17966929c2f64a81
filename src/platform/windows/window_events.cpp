#include "platform/window_events.h"

namespace tessaweave::platform {

// Only the thread that made a window may destroy it on Windows: nothing from outside can.
std::optional<std::uintptr_t> destroyed_window(std::string_view, const void*) { return std::nullopt; }

}  // namespace tessaweave::platform
