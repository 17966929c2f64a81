#include "pipeline/image_intake.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "base/path_text.h"
#include "pipeline/edit_job_registry.h"
#include "base/display_text.h"
#include "base/file_names.h"
#include "pipeline/view_gate.h"
#include "metadata/metadata_reader.h"
#include "image/image_format.h"
#include "image/image_io.h"
#include "base/file_io.h"
#include "platform/file_identity.h"

namespace tessaweave {

namespace {

// The intake's own texts.
constexpr const char* kNewFile = "📄 New file: {}";
constexpr const char* kPreviewUpdated = "🖼\uFE0F Preview updated: {}";
constexpr const char* kPreviewErrorPrint = "Error showing preview: {}";
constexpr const char* kSecretComment = "🔒 Secret comment: {}";
constexpr const char* kNoSecretComment = "🔒 No secret comment found";
constexpr const char* kDescription = "📝 Image description: {}";
constexpr const char* kNoDescription = "📝 No image description found";

constexpr int kThumbnailSize = 100;
constexpr std::size_t kLongestShownName = 18;
constexpr std::size_t kShownPrefix = 15;
// What the program itself writes under its base folder (Config, prepare_originals).
constexpr std::array<const char*, 3> kProgramFolders = {"originals", "logs", "assets"};

// The same folder, by the file system's identity rather than by spelling: links, letter
// case and short names on Windows all lead to one volume and index.
struct FolderId {
  std::uint64_t volume = 0, index = 0;
  bool operator==(const FolderId&) const = default;
};

std::optional<FolderId> folder_id(const std::filesystem::path& path) {
  const auto identity = platform::identify_file(path);
  if (!identity || identity->regular) return std::nullopt;
  return FolderId{identity->volume, identity->index};
}

// The folders that hold `path`, nearest first, up to the root.
template <typename Visit>
bool any_folder_holding(const std::filesystem::path& path, Visit&& visit) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(path, ec).parent_path();
  while (!folder.empty()) {
    if (visit(folder)) return true;
    if (folder == folder.parent_path()) break;
    folder = folder.parent_path();
  }
  return false;
}

// A decoding failure that a writer still at work would cause: the data ends early, or
// there is none yet.
bool looks_cut_off(const std::string& error, const std::string& path) {
  std::error_code ec;
  return error.find("truncated") != std::string::npos || std::filesystem::file_size(path_from_utf8(path), ec) == 0;
}

// Byte offsets at which the UTF-8 characters of `text` begin.
std::vector<std::size_t> character_starts(const std::string& text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

// Where the file stands, for the History window; the job reports from its start on.
void report_activity(ViewGate& gate, const std::filesystem::path& file, ActivityState state,
                     const RgbaImage* thumbnail = nullptr, const std::string& failure_text = {}) {
  FileActivity activity;
  std::error_code ec;
  activity.file = std::filesystem::absolute(file, ec).lexically_normal();
  if (ec) activity.file = file;
  activity.state = state;
  if (thumbnail) activity.thumbnail = *thumbnail;
  if (state == ActivityState::failed) {
    activity.failure = EditFailure::unreadable;
    activity.message = failure_text;
  }
  gate.report([&](PipelineView& v) { v.report_activity(activity); });
}

}  // namespace

ImageIntake::ImageIntake(std::shared_ptr<ViewGate> gate, JobStarter start_job, IntakeOptions options)
    : gate_(std::move(gate)), start_job_(std::move(start_job)), options_(std::move(options)) {}

ImageIntake::ImageIntake(PipelineView& view, JobStarter start_job, IntakeOptions options)
    : ImageIntake(std::make_shared<ViewGate>(&view, options.out), std::move(start_job), std::move(options)) {}

ImageIntake::ImageIntake(std::shared_ptr<ViewGate> gate, std::shared_ptr<EditJobRegistry> jobs, IntakeOptions options)
    : ImageIntake(
          std::move(gate),
          [jobs = std::move(jobs)](const std::filesystem::path& path, const std::string& description) {
            jobs->process_image_with_api(path, description);
          },
          std::move(options)) {}

ImageIntake::ImageIntake(PipelineView& view, EditJobRegistry& jobs, IntakeOptions options)
    : ImageIntake(
          view,
          [&jobs](const std::filesystem::path& path, const std::string& description) {
            jobs.process_image_with_api(path, description);
          },
          std::move(options)) {}

void ImageIntake::close() { gate_->close(); }

void ImageIntake::_log(const std::string& message, const std::string& level) {
  gate_->report([&](PipelineView& v) { v.report_log(message, level); });
}

bool ImageIntake::_is_image_file(const std::string& file_path) {
  return has_extension_for(path_from_utf8(file_path), ExtensionUse::intake);
}

std::string ImageIntake::preview_name_text(const std::string& file_name) {
  const auto starts = character_starts(file_name);
  if (starts.size() <= kLongestShownName) return file_name;
  return file_name.substr(0, starts[kShownPrefix]) + "...";
}

void ImageIntake::_wait(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return;
  if (options_.sleep) {
    options_.sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

void ImageIntake::_print(const std::string& line) {
  gate_->run([&] {
    // File names and failure texts are anyone's text: no control character reaches the terminal.
    if (options_.out) *options_.out << escape_control_characters(line) + "\n" << std::flush;
  });
}

void ImageIntake::_write_printed(std::ostringstream& printed) {
  const std::string text = printed.str();
  printed.str("");
  if (text.empty()) return;
  gate_->run([&] { (options_.out ? *options_.out : std::cout) << text << std::flush; });
}

void ImageIntake::_set_description(std::string description) { current_image_description_ = std::move(description); }

bool ImageIntake::is_program_file(const std::string& file_path) const {
  try {
    const std::filesystem::path& base = options_.base_folder;
    if (base.empty()) return false;
    const std::optional<FolderId> base_id = folder_id(base);
    if (!base_id) return false;
    std::vector<FolderId> left_alone;
    for (const char* name : kProgramFolders) {
      if (const auto id = folder_id(base / name)) left_alone.push_back(*id);
    }
    // A watched folder at or under the base folder was chosen to hold images to edit.
    const auto is_base = [&](const std::filesystem::path& folder) { return folder_id(folder) == base_id; };
    const bool watching_inside = !options_.watch_folder.empty() &&
                                 (is_base(options_.watch_folder) || any_folder_holding(options_.watch_folder, is_base));
    if (!watching_inside) left_alone.push_back(*base_id);
    return any_folder_holding(path_from_utf8(file_path), [&](const std::filesystem::path& folder) {
      const auto id = folder_id(folder);
      return id && std::find(left_alone.begin(), left_alone.end(), *id) != left_alone.end();
    });
  } catch (const std::exception&) {
    return false;
  }
}

void ImageIntake::log_file_created(const std::string& file_path) {
  try {
    if (is_program_file(file_path)) return;
    const std::filesystem::path file = path_from_utf8(file_path);
    const std::string file_name = file_name_of(file);
    _log(fmt::format(kNewFile, file_name), "success");
    gate_->report([](PipelineView& v) { v.count_new_file(); });
    gate_->report([](PipelineView& v) { v.report_progress(10); });
    if (!_is_image_file(file_path)) return;
    report_activity(*gate_, file, ActivityState::settling);

    _set_description({});
    const std::optional<FileState> first_seen = _file_state(file_path);
    _wait(options_.first_wait);
    const bool previewed = _show_image_preview(file_path, first_seen);

    // One scan serves both readers; their lines are printed through the gate.
    const MetadataScan metadata = scan_image_metadata(file);
    std::ostringstream printed;
    const std::string secret_comment = extract_user_comment_if_any(metadata, file, printed).value_or(std::string());
    _write_printed(printed);
    if (!secret_comment.empty()) {
      _log(fmt::format(kSecretComment, secret_comment), "info");
    } else {
      _log(kNoSecretComment, "info");
    }

    _set_description(extract_image_title_with_source(metadata, file, printed).title);
    _write_printed(printed);
    if (!current_image_description_.empty()) {
      _log(fmt::format(kDescription, current_image_description_), "info");
    } else {
      _log(kNoDescription, "info");
    }

    // Under the gate, so that a closed intake starts no job.
    if (previewed && start_job_) gate_->run([&] { start_job_(file, current_image_description_); });
  } catch (const std::exception& e) {
    // Nothing of the intake may reach the folder monitor.
    _print(fmt::format("Error taking in {}: {}", file_path, e.what()));
  }
}

std::optional<ImageIntake::FileState> ImageIntake::_file_state(const std::string& path) {
  std::error_code ec;
  FileState state;
  const std::filesystem::path file = path_from_utf8(path);
  state.size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  state.modified = std::filesystem::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return state;
}

void ImageIntake::_wait_until_settled(const std::string& path) {
  // Time is counted in waits, not by the clock, so that injected waits count the same.
  std::chrono::milliseconds waited{0}, quiet{0};
  std::optional<FileState> last = _file_state(path);
  while (quiet < options_.settle_quiet && waited < options_.settle_limit) {
    _wait(options_.settle_step);
    waited += options_.settle_step;
    const std::optional<FileState> now = _file_state(path);
    // An empty file is not at rest: it was made before its writer began (a file created
    // first and filled later), so it is waited for up to the limit.
    const bool empty = now && now->size == 0;
    quiet = now == last && !empty ? quiet + options_.settle_step : std::chrono::milliseconds(0);
    last = now;
  }
}

bool ImageIntake::_show_image_preview(const std::string& image_path, const std::optional<FileState>& first_seen) {
  _wait(options_.preview_wait);
  try {
    // Only a regular file is opened: a FIFO with an image name would block the folder
    // monitor's thread until someone wrote to it.
    const std::filesystem::path file = path_from_utf8(image_path);
    const auto decode = [&] {
      require_regular_file(file);
      return thumbnail_rgba(file, kThumbnailSize, kThumbnailSize);
    };
    RgbaImage thumbnail;
    try {
      // The file as it is after the fixed waits decides. The created event comes before
      // the data, so most files differ from how they were reported and are whole by now.
      thumbnail = decode();
    } catch (const ImageError& e) {
      // Cut off, empty, or changed since it was reported: a writer still at work or
      // paused; it gets its time to finish, measured from now.
      if (!looks_cut_off(e.what(), image_path) && _file_state(image_path) == first_seen) throw;
      _wait_until_settled(image_path);
      thumbnail = decode();
    }
    const std::string file_name = file_name_of(file);
    gate_->report([&](PipelineView& v) { v.show_preview(thumbnail, preview_name_text(file_name)); });
    report_activity(*gate_, file, ActivityState::settling, &thumbnail);
    _log(fmt::format(kPreviewUpdated, file_name), "info");
    return true;
  } catch (const std::exception& e) {
    _print(fmt::format(kPreviewErrorPrint, e.what()));
    gate_->report([](PipelineView& v) { v.show_preview_error(); });
    report_activity(*gate_, path_from_utf8(image_path), ActivityState::failed, nullptr, e.what());
    return false;
  }
}

}  // namespace tessaweave
