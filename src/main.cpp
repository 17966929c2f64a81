// Entry point of the tessaweave application: configuration store, console, the
// single-instance lock (a refused start asks the running instance to come to the front),
// then the controller and its main loop.
#include <cstdlib>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "app/application.h"
#include "app/file_monitor_app.h"
#include "app/instance_channel.h"
#include "app/single_instance_manager.h"
#include "core/config.h"
#include "platform/console.h"
#include "platform/display.h"

namespace {

constexpr const char* kAlreadyRunning = "⚠️  Tessaweave is already running!";
constexpr const char* kCloseExisting = "Please close the existing instance first.";
constexpr const char* kError = "❌ Error: {}";

// Printed for a terminal, and on Windows also shown in a box: a window program has no console.
void print_error(const std::string& what) {
  const std::string line = fmt::format(kError, what);
  std::cout << "\n" << line << "\n" << std::endl;
  tessaweave::platform::show_message_box(tessaweave::platform::MessageKind::error, "Tessaweave", line);
}

}  // namespace

int main(int argc, char** argv) {
  tessaweave::Config* settings = nullptr;
  try {
    settings = &tessaweave::config();
  } catch (const std::exception& e) {
    // Without its folders the store cannot exist, and nothing else can start.
    print_error(e.what());
    return 1;
  }

  tessaweave::platform::hide_console_window();

  tessaweave::SingleInstanceManager instance_manager;
  if (!instance_manager.acquire_lock()) {
    if (!instance_manager.lock_problem().empty()) {
      // Not another instance: starting anyway could run two, so this one stops, in words
      // that point at the real cause.
      print_error(instance_manager.lock_problem());
      return 1;
    }
    tessaweave::InstanceChannel::ask_to_raise(instance_manager.lock_file());
    std::cout << "\n" << kAlreadyRunning << "\n" << kCloseExisting << "\n" << std::endl;
    tessaweave::platform::show_message_box(tessaweave::platform::MessageKind::warning, "Tessaweave",
                                           std::string(kAlreadyRunning) + "\n" + kCloseExisting);
    return 0;
  }

  try {
    // The program reads no arguments; Qt gets only the program name.
    int qt_argc = 1;
    char* qt_argv[] = {argc > 0 ? argv[0] : const_cast<char*>("tessaweave"), nullptr};
    tessaweave::platform::require_display();
    tessaweave::Application application(qt_argc, qt_argv);
    application.listen_for_second_starts(instance_manager.lock_file());
    tessaweave::FileMonitorApp app(instance_manager, *settings);
    app.run(false);
  } catch (const std::exception& e) {
    print_error(e.what());
    return 1;
  }
  return 0;
}
