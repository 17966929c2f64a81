// tessaweave-cli edit FILE [--instruction TEXT]
//
// One image through the application's edit job, without the folder intake: the same
// request, the same write-back with the original kept, the job's lines printed. The instruction is the one the
// intake would have found in the metadata unless --instruction gives it.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "base/path_text.h"
#include "command_registry.h"
#include "log/logger.h"
#include "metadata/metadata_reader.h"
#include "pipeline/edit_job.h"
#include "pipeline/job_settings.h"
#include "terminal_pipeline.h"

namespace tessaweave::cli {

namespace {

struct EditOptions {
  std::string file;
  std::string instruction;
};

int run_edit(const EditOptions& options) {
  // Restores of cut-off write-backs and other warnings go to stderr.
  logger().add_sink(std::make_shared<ConsoleSink>(static_cast<int>(LogLevel::WARNING)));
  const std::optional<OriginalsSetup> originals = prepare_originals_or_report();
  if (!originals) return 1;
  const std::string code = read_access_code();
  std::string description = options.instruction;
  if (description.empty()) {
    // The intake's reading: its lines about the metadata are printed as it prints them.
    // An unreadable file is left to the job, which says so in its own words.
    try {
      description = extract_image_title_with_source(path_from_utf8(options.file), std::cout).title;
    } catch (const std::exception&) {
    }
  }
  TerminalView view(std::cout);
  const auto gate = std::make_shared<ViewGate>(&view, &std::cout);
  EditJobSettings settings = standard_job_settings([code] { return code; }, *originals);
  if (!options.instruction.empty()) settings.description_source = "command_line";
  const bool rewritten = EditJob(gate, std::move(settings), path_from_utf8(options.file), description).process();
  return rewritten ? 0 : 1;
}

const bool registered = register_command([](CLI::App& root, int& status) {
  auto options = std::make_shared<EditOptions>();
  auto* sub = root.add_subcommand(
      "edit",
      "Send one image to the edit service and write the result over it, as the application does; the access code "
      "comes from TESSAWEAVE_ACCESS_CODE or, when unset, one line of standard input");
  sub->add_option("FILE", options->file, "The image to edit in place")->required();
  sub->add_option("--instruction", options->instruction,
                  "What to do with the image (default: the image's own description, as the application reads it)");
  sub->callback([options, &status] { status = run_edit(*options); });
});

}  // namespace

}  // namespace tessaweave::cli
