#pragma once
// Whether a window can be shown at all. Qt ends the process without a word when its
// window system cannot be reached; asking first lets start-up fail with a message.

namespace tessaweave::platform {

// Throws std::runtime_error saying why no window can be shown. Never throws on systems
// that always have a desktop.
void require_display();

}  // namespace tessaweave::platform
