// tessaweave-cli run FOLDER [--recursive]
//
// The whole pipeline without a window: the folder monitor hands every new file to the
// intake, which starts the edit jobs, exactly as in the application; the reports go to
// the terminal. Runs until Ctrl+C (or SIGTERM), then cuts running jobs off as the
// application does when it closes. A folder that another program already watches (the
// window, another run) is refused with exit status 1.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/path_text.h"
#include "command_registry.h"
#include "core/base_folder.h"
#include "log/logger.h"
#include "pipeline/edit_job_registry.h"
#include "image/image_format.h"
#include "pipeline/job_settings.h"
#include "pipeline/watch_session.h"
#include "platform/stop_request.h"
#include "terminal_pipeline.h"

namespace tessaweave::cli {

namespace {

struct RunOptions {
  std::string folder;
  bool recursive = false;
};

int run_pipeline(const RunOptions& options) {
  // Read while Ctrl+C still ends the process; no thread has started yet.
  const std::string code = read_access_code();
  platform::prepare_stop_requests();
  // The monitor's warnings (a lost event queue, a vanished folder) and restores of
  // cut-off write-backs go to stderr.
  logger().add_sink(std::make_shared<ConsoleSink>(static_cast<int>(LogLevel::WARNING)));
  const std::optional<OriginalsSetup> originals = prepare_originals_or_report();
  if (!originals) return 1;

  TerminalView view(std::cout);
  auto jobs = std::make_shared<EditJobRegistry>(view, standard_job_settings([code] { return code; }, *originals));
  WatchSession::Options session_options;
  session_options.folder = path_from_utf8(options.folder);
  session_options.file_types = extensions_for(ExtensionUse::watched);
  session_options.recursive = options.recursive;
  // One watcher per folder: beside the window or another run, every image would be
  // edited and charged twice.
  session_options.program = "tessaweave-cli run";
  session_options.intake.base_folder = base_folder().path;
  session_options.history_folder = originals->folder;
  WatchSession session(
      &view, &std::cout,
      [jobs](const std::filesystem::path& file, const std::string& description) {
        jobs->process_image_with_api(file, description);
      },
      std::move(session_options));
  try {
    session.start();
    std::cout << fmt::format("Watching {} (Ctrl+C ends)", session.watch_path().string()) << std::endl;
    platform::wait_for_stop_request();
    // A second Ctrl+C during the clean-up ends the process at once.
    platform::end_stop_requests();
    // As the application closes: no new files, no more reports, running jobs cut off.
    session.stop();
    jobs->shutdown();
  } catch (const std::exception& e) {
    session.stop();
    jobs->shutdown();
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
  }
  std::cout << "Stopped" << std::endl;
  return 0;
}

const bool registered = register_command([](CLI::App& root, int& status) {
  auto options = std::make_shared<RunOptions>();
  auto* sub = root.add_subcommand(
      "run",
      "Edit every new image in a folder as the application does, without its window, until Ctrl+C; the access code "
      "comes from TESSAWEAVE_ACCESS_CODE or, when unset, one line of standard input");
  sub->add_option("FOLDER", options->folder, "Folder to watch (created when missing)")->required();
  sub->add_flag("--recursive", options->recursive, "Watch subfolders too");
  sub->callback([options, &status] { status = run_pipeline(*options); });
});

}  // namespace

}  // namespace tessaweave::cli
