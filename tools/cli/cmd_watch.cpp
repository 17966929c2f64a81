// tessaweave-cli watch FOLDER [--types EXT ...] [--ignore PATTERN ...] [--recursive]
//
// Runs a folder monitor with the given filter and prints one line per delivered callback
// ("created PATH", "modified PATH", "deleted PATH") until Ctrl+C (or SIGTERM, or the console's
// closing on Windows), so that users can check which files their settings let through.
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "command_registry.h"
#include "core/file_monitor.h"
#include "log/logger.h"
#include "platform/stop_request.h"

namespace tessaweave::cli {

namespace {

struct WatchOptions {
  std::string folder;
  std::vector<std::string> types;
  std::vector<std::string> ignore;
  bool recursive = false;
};

int run_watch(const WatchOptions& options) {
  // Warnings (a lost event queue, a vanished folder) go to stderr; stdout has only events.
  logger().add_sink(std::make_shared<ConsoleSink>(static_cast<int>(LogLevel::WARNING)));

  // Before the monitor's threads start.
  platform::prepare_stop_requests();

  std::mutex out_mutex;
  auto printer = [&out_mutex](const char* kind) {
    return [&out_mutex, kind](const std::string& path) {
      std::lock_guard lock(out_mutex);
      std::fprintf(stdout, "%s %s\n", kind, path.c_str());
      std::fflush(stdout);
    };
  };

  try {
    FileMonitor monitor(path_from_utf8(options.folder), printer("created"), printer("modified"), printer("deleted"),
                        options.types, options.ignore, options.recursive);
    monitor.start();
    platform::wait_for_stop_request();
    monitor.stop();
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

const bool registered = register_command([](CLI::App& root, int& status) {
  auto options = std::make_shared<WatchOptions>();
  auto* sub = root.add_subcommand(
      "watch",
      "Watch a folder and print \"created PATH\", \"modified PATH\" or \"deleted PATH\" for every file that the "
      "filter lets through, until Ctrl+C");
  sub->add_option("FOLDER", options->folder, "Folder to watch (created when missing)")->required();
  sub->add_option("--types", options->types,
                  "Wanted file types as name endings, e.g. .jpg .png; \"*\" or none admits every file");
  sub->add_option("--ignore", options->ignore,
                  "Path patterns of files to drop, e.g. \"*.tmp\" or \"cache/*\" (case-insensitive)");
  sub->add_flag("--recursive", options->recursive, "Watch subfolders too");
  sub->callback([options, &status] { status = run_watch(*options); });
});

}  // namespace

}  // namespace tessaweave::cli
