#include "core/file_monitor.h"

#include <system_error>

#include <fmt/format.h>

#include "base/path_text.h"
#include "core/path_match.h"
#include "log/logger.h"

namespace tessaweave {

namespace {

constexpr const char* kIgnoringFile = "Ignoring file: {} (matches pattern {})";
constexpr const char* kNewFileDetected = "New file detected: {}";
constexpr const char* kFileModified = "File modified: {}";
constexpr const char* kFileDeleted = "File deleted: {}";
constexpr const char* kPathDoesNotExist = "Path does not exist, creating it: {}";
constexpr const char* kMonitorCreated = "Monitor created for path: {}";
constexpr const char* kAlreadyRunning = "Monitor is already running";
constexpr const char* kStartedProcessing = "Started processing folder: {}";
constexpr const char* kErrorStarting = "Error starting processing: {}";
constexpr const char* kProcessingStopped = "Processing stopped";
constexpr const char* kErrorStopping = "Error stopping processing: {}";
constexpr const char* kCannotCreateFolder = "Cannot create the watch folder {}: {}";

// The platform's normal form: no "." or ".." steps, no trailing separator.
std::filesystem::path normal_form(const std::filesystem::path& path) {
  std::filesystem::path p = path.lexically_normal();
  // A path such as "/in/new/" keeps its trailing separator when normalised and has an empty
  // filename, so the parent step yields "/in/new". A bare root has no relative part and stays as
  // it is.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

}  // namespace

// Missing or empty file_types means every type; missing ignore_patterns means nothing is ignored.
FileMonitorHandler::FileMonitorHandler(Callback on_created, Callback on_modified, Callback on_deleted,
                                       std::optional<std::vector<std::string>> file_types,
                                       std::optional<std::vector<std::string>> ignore_patterns)
    : on_created_callback_(std::move(on_created)),
      on_modified_callback_(std::move(on_modified)),
      on_deleted_callback_(std::move(on_deleted)),
      file_types_(file_types && !file_types->empty() ? std::move(*file_types) : std::vector<std::string>{"*"}),
      ignore_patterns_(ignore_patterns ? std::move(*ignore_patterns) : std::vector<std::string>{}) {}

bool FileMonitorHandler::_should_process(const std::string& file_path) const {
  std::error_code ec;
  // The error code form lets a file that has already vanished go on to the pattern checks instead
  // of throwing.
  if (std::filesystem::is_directory(path_from_utf8(file_path), ec)) return false;

  // Ignore patterns come before the type list, so a match here refuses the file even when its type
  // is wanted.
  for (const auto& pattern : ignore_patterns_) {
    if (path_matches(file_path, pattern)) {
      logger().debug(fmt::format(kIgnoringFile, file_path, pattern));
      return false;
    }
  }

  bool all_types = false;
  for (const auto& type : file_types_) all_types = all_types || type == "*";
  if (!all_types) {
    bool wanted = false;
    for (const auto& type : file_types_) {
      // An entry is a name ending: ".png" is tested as the pattern "*.png".
      if (path_matches(file_path, "*" + type)) {
        wanted = true;
        break;
      }
    }
    if (!wanted) return false;
  }
  return true;
}

void FileMonitorHandler::on_created(const platform::FolderEvent& event) {
  if (event.is_directory || !_should_process(event.src_path)) return;
  logger().info(fmt::format(kNewFileDetected, event.src_path));
  if (on_created_callback_) on_created_callback_(event.src_path);
}

void FileMonitorHandler::on_modified(const platform::FolderEvent& event) {
  if (event.is_directory || !_should_process(event.src_path)) return;
  logger().debug(fmt::format(kFileModified, event.src_path));
  if (on_modified_callback_) on_modified_callback_(event.src_path);
}

void FileMonitorHandler::on_deleted(const platform::FolderEvent& event) {
  // _should_process is not asked here, so deletions of ignored files and unwanted types are logged
  // and passed on too.
  if (event.is_directory) return;
  logger().info(fmt::format(kFileDeleted, event.src_path));
  if (on_deleted_callback_) on_deleted_callback_(event.src_path);
}

void FileMonitorHandler::on_warning(const std::string& message) { logger().warning(message); }

void FileMonitorHandler::on_error(const std::string& message) { logger().error(message); }

void FileMonitorHandler::on_events_lost(const std::string& message) {
  logger().warning(message);
  if (signals_.events_lost) signals_.events_lost();
}

void FileMonitorHandler::on_folder_gone(const std::string& message) {
  logger().warning(message);
  if (signals_.folder_gone) signals_.folder_gone();
}

FileMonitor::FileMonitor(const std::filesystem::path& watch_path, Callback on_created, Callback on_modified,
                         Callback on_deleted, std::optional<std::vector<std::string>> file_types,
                         std::optional<std::vector<std::string>> ignore_patterns, bool recursive)
    : watch_path_(normal_form(watch_path)), recursive_(recursive) {
  std::error_code ec;
  if (!std::filesystem::exists(watch_path_, ec)) {
    logger().warning(fmt::format(kPathDoesNotExist, watch_path_.string()));
    std::filesystem::create_directories(watch_path_, ec);
    // Another process may have made it in the meantime; only a missing folder is a failure.
    std::error_code check;
    if (ec && !std::filesystem::is_directory(watch_path_, check)) {
      throw FileMonitorError(fmt::format(kCannotCreateFolder, watch_path_.string(), ec.message()));
    }
  }
  // Made once and handed to each new watcher by start(), so filters and callbacks stay the same
  // across a stop and restart.
  event_handler_ =
      std::make_shared<FileMonitorHandler>(std::move(on_created), std::move(on_modified), std::move(on_deleted),
                                           std::move(file_types), std::move(ignore_patterns));
  logger().info(fmt::format(kMonitorCreated, watch_path_.string()));
}

FileMonitor::~FileMonitor() { stop(); }

void FileMonitor::start() {
  if (is_running_) {
    logger().warning(kAlreadyRunning);
    return;
  }
  try {
    observer_ = make_watcher_ ? make_watcher_() : platform::FolderWatcher::make();
    observer_->schedule(event_handler_, watch_path_, recursive_);
    observer_->start();
    is_running_ = true;
    logger().success(fmt::format(kStartedProcessing, watch_path_.string()));
  } catch (const std::exception& e) {
    logger().error(fmt::format(kErrorStarting, e.what()));
    throw FileMonitorError(e.what());
  }
}

void FileMonitor::stop() noexcept {
  if (!is_running_) return;
  try {
    if (observer_) {
      observer_->stop();
      // When the limit runs out the notifier's thread finishes its current event and ends.
      observer_->join(kStopLimit);
    }
    // Reached only when the watcher's stop() and join() return without throwing; otherwise the
    // flag stays true and a later stop() tries again.
    is_running_ = false;
    logger().info(kProcessingStopped);
  } catch (const std::exception& e) {
    logger().error(fmt::format(kErrorStopping, e.what()));
  } catch (...) {
    logger().error(fmt::format(kErrorStopping, "unknown error"));
  }
}

}  // namespace tessaweave
