#pragma once
// Subcommands of tessaweave-cli register themselves here, one source file each:
//
//   static const bool registered = tessaweave::cli::register_command(
//       [](CLI::App& root, int& status) { auto* sub = root.add_subcommand(...); ... });
//
// A command's callback sets `status` to 0 on success and 1 on failure, printing the
// error on stderr.
#include <functional>

#include <CLI/CLI.hpp>

namespace tessaweave::cli {

using CommandSetup = std::function<void(CLI::App& root, int& status)>;

bool register_command(CommandSetup setup);
const std::vector<CommandSetup>& registered_commands();

}  // namespace tessaweave::cli
