/*
 * Fails early with a readable error when no display can be found, taking the first non-empty
 * variable of QT_QPA_PLATFORM, WAYLAND_DISPLAY and DISPLAY; only a local DISPLAY is also probed.
 */
#include "platform/display.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tessaweave::platform {

void require_display() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform) return;  // chosen explicitly (offscreen, wayland, ...)
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) return;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    throw std::runtime_error("cannot open the window: no display (DISPLAY is not set)");
  }
  // A local display ":N" or ":N.S" has its socket in /tmp/.X11-unix.
  std::string name(display);
  if (name.size() > 1 && name[0] == ':') {
    // For ":1.0" the dot is at 2, so one character, "1", is taken; without a dot the count is huge
    // and the rest is taken.
    const std::string number = name.substr(1, name.find('.') - 1);
    std::error_code ec;
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + number, ec)) {
      throw std::runtime_error("cannot open the window: display " + name + " is not running");
    }
  }
}

}  // namespace tessaweave::platform
