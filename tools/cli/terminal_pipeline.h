#pragma once
// What the pipeline commands (edit, run) share: the pipeline's view for a terminal and
// the access code taken without showing it, and the originals set up before any job.
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "keeping/originals_setup.h"
#include "pipeline/pipeline_view.h"

namespace tessaweave::cli {

// One line per report: log messages as they are, progress as "Progress: 40%", the
// preview and the result as lines of their own. Safe from any thread.
class TerminalView final : public PipelineView {
 public:
  explicit TerminalView(std::ostream& out) : out_(out) {}

  void report_log(const std::string& message, const std::string& level) override;
  void count_new_file() override;
  void report_progress(double percent) override;
  void show_preview(const RgbaImage& thumbnail, const std::string& name_text) override;
  void show_preview_error() override;
  void show_processing() override;
  void show_failure(JobFailure failure) override;
  void show_result(const RgbaImage& thumbnail) override;

 private:
  void _line(const std::string& text);

  std::ostream& out_;
  mutable std::mutex mutex_;
  int files_ = 0;
};

// TESSAWEAVE_ACCESS_CODE, else one line of standard input, read without echo when it
// is a terminal (asked for on standard error). Never printed.
std::string read_access_code();

// What every program running edit jobs does first, before anything watches or writes:
// cut-off write-backs restored, old originals swept (their lines go to the log's sinks).
// nullopt after printing why it could not.
std::optional<OriginalsSetup> prepare_originals_or_report();

}  // namespace tessaweave::cli
