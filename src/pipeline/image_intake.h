#pragma once
// The new-image intake: what happens to each new file in the watch folder before it goes
// to the edit endpoint. It counts the file, reports progress, waits for the writer to
// finish, shows a preview thumbnail, reads the secret comment and the description from
// the image's metadata and starts the edit job with that description.
//
// The file as it is at the end of those waits decides: one that decodes whole is taken
// in then. One still being written (a large copy, a network drive, a file created empty
// and filled later) is waited for until it has stood still, not empty, for a while, so
// that it is taken in once, whole.
//
// All operations run on the folder monitor's thread, one file at a time; the view posts
// every report to the UI thread. The waits are injectable so that tests need not sleep.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "pipeline/pipeline_view.h"

namespace tessaweave {

class EditJobRegistry;
class ViewGate;

struct IntakeOptions {
  std::chrono::milliseconds first_wait{500};     // after a new image is reported
  std::chrono::milliseconds preview_wait{1000};  // at the start of the preview step
  // For a file still changing after those two, or cut off: looked at every `settle_step`
  // until unchanged for `settle_quiet`, for at most `settle_limit` of waiting in all.
  std::chrono::milliseconds settle_step{250};
  std::chrono::milliseconds settle_quiet{1000};
  std::chrono::milliseconds settle_limit{60'000};
  std::function<void(std::chrono::milliseconds)> sleep;  // std::this_thread::sleep_for when empty
  std::ostream* out = &std::cout;                        // printed lines
  // The program's base folder (configuration, logs, kept originals) and the watched
  // folder. Files under the base folder are the program's own and are never taken in,
  // so that a base folder inside a watched folder does not edit its own kept copies.
  // When the watched folder is the base folder or lies inside it, only the program's own
  // folders there (originals, logs, assets) are left alone: whatever else is there was
  // put there to be edited. Nothing is left alone while base_folder is empty.
  std::filesystem::path base_folder;
  std::filesystem::path watch_folder;
};

// Reports go through a gate (see view_gate.h): once it is closed, an intake
// that is still at work (on a monitor thread left behind by a stop that ran into its time
// limit) reports nothing, prints nothing and starts no job. Owners hold it by shared_ptr
// so that such a thread never outlives what it uses.
class ImageIntake {
 public:
  // Starts the edit job for an image with its description and returns at once.
  using JobStarter = std::function<void(const std::filesystem::path&, const std::string&)>;

  ImageIntake(std::shared_ptr<ViewGate> gate, JobStarter start_job, IntakeOptions options = {});
  // Reports to `view` through a gate of its own; `view` must outlive the intake.
  ImageIntake(PipelineView& view, JobStarter start_job, IntakeOptions options = {});
  // Starts jobs through `jobs.process_image_with_api`, sharing its ownership.
  ImageIntake(std::shared_ptr<ViewGate> gate, std::shared_ptr<EditJobRegistry> jobs, IntakeOptions options = {});
  // The same with a registry that must outlive the intake.
  ImageIntake(PipelineView& view, EditJobRegistry& jobs, IntakeOptions options = {});

  // Despite its name this is the whole intake of one new file, not a log line: it settles,
  // previews, reads the description and hands the image to its job. Never throws.
  void log_file_created(const std::string& file_path);

  // True for a file the intake leaves alone without a word: one of the program's own
  // (see IntakeOptions::base_folder). Never throws.
  bool is_program_file(const std::string& file_path) const;

  // Cuts the intake off: from now on it reports, prints and starts nothing. Returns when
  // no report is in progress.
  void close();

  // The description found for the latest image taken in; empty when none. Read it on
  // the thread that runs log_file_created.
  const std::string& current_image_description() const { return current_image_description_; }

  // The name shown under the preview: the file name, or for a name longer than 18
  // characters its first 15 characters followed by "...".
  static std::string preview_name_text(const std::string& file_name);

 private:
  friend struct ImageIntakeTestAccess;

  // True when the file's extension is one of the image extensions.
  static bool _is_image_file(const std::string& file_path);

  // Size and modification time: enough to see a writer at work.
  struct FileState {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    bool operator==(const FileState&) const = default;
  };
  static std::optional<FileState> _file_state(const std::string& path);
  // The preview step (waits, decodes completely, reports the thumbnail or the error).
  // `first_seen` is the file as it was when it was reported: a file that fails to decode
  // and has changed since then is waited for too.
  bool _show_image_preview(const std::string& image_path, const std::optional<FileState>& first_seen);
  // Waits until the file has not changed for settle_quiet and is not empty, or
  // settle_limit has passed.
  void _wait_until_settled(const std::string& path);
  void _wait(std::chrono::milliseconds duration);
  void _print(const std::string& line);
  // Writes what the metadata readers printed into `printed` and empties it.
  void _write_printed(std::ostringstream& printed);
  void _set_description(std::string description);
  void _log(const std::string& message, const std::string& level);

  std::shared_ptr<ViewGate> gate_;
  JobStarter start_job_;
  IntakeOptions options_;
  std::string current_image_description_;
};

}  // namespace tessaweave
