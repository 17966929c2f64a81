#pragma once
// The screen the window tests draw on. Linux: an Xvfb of our own, on a display number the
// server picks itself; DISPLAY names it while the object lives. Windows has no X server to
// start: the windows go to the system's desktop (under Wine, Wine's X11 driver on the
// display the test script provides).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/environment.h"

#ifndef _WIN32
#include "platform/child_process.h"
#include "support/test_files.h"
#endif

namespace tessaweave::test {

// The Qt platform plugin that draws on that screen.
#ifdef _WIN32
inline constexpr const char* kWindowSystemPlatform = "windows";
#else
inline constexpr const char* kWindowSystemPlatform = "xcb";
#endif

class VirtualDisplay {
 public:
  // `screen`: Xvfb's "WxHxDEPTH"; a window at 200 % needs a large one.
  bool start([[maybe_unused]] const char* screen = "1280x800x24") {
#ifdef _WIN32
    return true;
#else
    using namespace std::chrono_literals;
    // Xvfb writes the display number it took, and a line end, to its standard output.
    const auto number_file = folder_.path() / "display";
    platform::ChildOptions options;
    options.output = number_file;
    try {
      server_.emplace("Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"},
                      options);
    } catch (const std::exception&) {
      return false;
    }
    for (auto waited = 0ms; waited < 30s; waited += 20ms) {
      if (server_->wait_for(20ms)) return false;  // it ended without taking a display
      std::stringstream text;
      text << std::ifstream(number_file).rdbuf();
      const std::string number = text.str();
      if (!number.empty() && number.back() == '\n') {
        platform::set_environment_value("DISPLAY", ":" + number.substr(0, number.size() - 1));
        return true;
      }
    }
    return false;
#endif
  }

#ifndef _WIN32
  ~VirtualDisplay() {
    // The ChildProcess kills it when it has not stopped by then.
    if (server_ && server_->request_stop()) server_->wait_for(std::chrono::seconds(5));
  }

 private:
  TempDir folder_;
  std::optional<platform::ChildProcess> server_;
#endif
};

}  // namespace tessaweave::test
