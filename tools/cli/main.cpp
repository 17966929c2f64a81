// tessaweave-cli: the command-line companion over the utility library.
#include <iostream>

#include "command_registry.h"

int main(int argc, char** argv) {
  CLI::App app{
      "Tessaweave command-line companion: image facts, thumbnails, watermarks, filters,\n"
      "resizing, the application icon, image metadata, folder watching and the\n"
      "encrypted access-code store."};
  app.set_version_flag("--version", std::string("tessaweave-cli ") + TW_VERSION);
  // CLI11 reads "/name" as an option on Windows by default; paths written with forward
  // slashes (and Wine's view of Unix paths) must stay arguments.
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  int status = 0;
  for (const auto& setup : tessaweave::cli::registered_commands()) setup(app, status);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 1;
  }
  return status;
}
