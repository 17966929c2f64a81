/*
 * Collects command setups in a function-local vector, which exists by the first registration
 * whatever order static initialisers run in.
 */
#include "command_registry.h"

namespace tessaweave::cli {

namespace {
std::vector<CommandSetup>& registry() {
  static std::vector<CommandSetup> commands;
  return commands;
}
}  // namespace

bool register_command(CommandSetup setup) {
  registry().push_back(std::move(setup));
  return true;
}

const std::vector<CommandSetup>& registered_commands() { return registry(); }

}  // namespace tessaweave::cli
