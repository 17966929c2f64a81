// tessaweave-cli restore FILE [--list]
//
// Puts the most recent kept original of FILE back, after keeping FILE as it is now as an
// original too, so that running restore again undoes it. --list prints the kept versions,
// newest first.
//
// The bytes go back in place (see keeping/restore_original.h), and the restore is
// recorded in the edit history.
#include <iostream>
#include <limits>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/display_text.h"
#include "base/file_io.h"
#include "base/path_text.h"
#include "command_registry.h"
#include "core/base_folder.h"
#include "log/logger.h"
#include "keeping/originals_store.h"
#include "keeping/restore_original.h"
#include "platform/local_time.h"

namespace tessaweave::cli {

namespace {

// Filled in by CLI11 while main parses the arguments, and read only afterwards, when the
// subcommand's callback runs.
struct RestoreOptions {
  std::string file;
  bool list = false;
};

// std::tm counts years from 1900 and months from 0, so tm_year 125, tm_mon 0 and tm_mday 9 print
// as "2025-01-09".
std::string local_time_text(std::chrono::system_clock::time_point t) {
  const std::tm tm = platform::local_time(std::chrono::system_clock::to_time_t(t));
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// Returns the process's exit status: 1 when nothing is kept for the file, even with --list, or
// when an exception is caught, else 0.
int run_restore(const RestoreOptions& options) {
  logger().add_sink(std::make_shared<ConsoleSink>(static_cast<int>(LogLevel::WARNING)));
  try {
    const OriginalsStore store(base_folder().path / "originals");
    const std::filesystem::path target = path_from_utf8(options.file);
    const std::vector<KeptOriginal> versions = store.versions_of(target);
    // Also guards versions.front() below, which is undefined on an empty vector.
    if (versions.empty()) {
      // The line is escaped as a whole because paths may hold control characters; its own newline
      // is added afterwards so that it survives.
      std::cerr << escape_control_characters(
                       fmt::format("No kept original of {} in {}", options.file, utf8_from_path(store.folder())))
                << "\n";
      return 1;
    }
    if (options.list) {
      for (const KeptOriginal& v : versions) {
        std::cout << escape_control_characters(
                         fmt::format("{}  {} bytes  {}", local_time_text(v.kept_at), v.size, utf8_from_path(v.stored)))
                  << "\n";
      }
      std::cout.flush();
      return 0;
    }
    // Relies on versions_of returning the newest first. The list was read before the restore, so
    // the version kept during it cannot be picked here.
    const KeptOriginal& newest = versions.front();
    const RestoreResult restored = restore_original(store, target, newest.stored);
    std::cout << escape_control_characters(fmt::format(
                     "Restored {} from the original kept {} ({} bytes); the replaced version is kept too: restore "
                     "again to undo",
                     options.file, local_time_text(newest.kept_at), restored.bytes))
              << "\n";
    std::cout.flush();
  } catch (const std::exception& e) {
    std::cerr << "Error: " << escape_control_characters(e.what()) << "\n";
    return 1;
  }
  return 0;
}

// Runs during static initialization, so the command is in the registry before main walks it.
const bool registered = register_command([](CLI::App& root, int& status) {
  // The setup returns before parsing begins, yet the options are bound by reference; the
  // callback's copy of the pointer keeps them alive.
  auto options = std::make_shared<RestoreOptions>();
  auto* sub = root.add_subcommand(
      "restore",
      "Put the most recent kept original of FILE back (the current version is kept too, so a second restore undoes "
      "it), or list the kept versions");
  // No existence check here, so a path whose file is gone still reaches the lookup of kept
  // versions.
  sub->add_option("FILE", options->file, "The file whose original to put back")->required();
  sub->add_flag("--list", options->list, "Print the kept versions of FILE, newest first, with time and size");
  sub->callback([options, &status] { status = run_restore(*options); });
});

}  // namespace

}  // namespace tessaweave::cli
