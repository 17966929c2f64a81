#pragma once
// The folder monitor: watches one folder and turns its changes into three callbacks (new,
// changed and removed file), dropping folders, ignored names and unwanted file types.
//
// FileMonitorHandler filters the notifier's events and calls the callbacks; its reactions
// and the callbacks run on the notifier's thread, one event at a time.
// FileMonitor owns the watch. Its constructor, `start`, `stop`, `is_running` and the scope
// guard run on the owner's thread (in the application, the UI thread); a callback must
// never wait for that thread, because `stop` waits (up to 5 s) for the callback to end.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/folder_watcher.h"

namespace tessaweave {

// A watch folder that cannot be created or watched; `what()` is the reason.
class FileMonitorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FileMonitorHandler final : public platform::FolderEventHandler {
 public:
  using Callback = std::function<void(const std::string& file_path)>;

  // No file types, or an empty list, admits every type ("*"); no ignore patterns, or an
  // empty list, ignores nothing.
  explicit FileMonitorHandler(Callback on_created = {}, Callback on_modified = {}, Callback on_deleted = {},
                              std::optional<std::vector<std::string>> file_types = std::nullopt,
                              std::optional<std::vector<std::string>> ignore_patterns = std::nullopt);

  // Reactions, called by the notifier on its thread. Moved entries keep the default
  // reaction, which does nothing.
  void on_created(const platform::FolderEvent& event) override;
  void on_modified(const platform::FolderEvent& event) override;
  void on_deleted(const platform::FolderEvent& event) override;
  void on_warning(const std::string& message) override;
  void on_error(const std::string& message) override;
  // Logged as a warning, then handed to the signal set with set_signals.
  void on_events_lost(const std::string& message) override;
  void on_folder_gone(const std::string& message) override;

  // What the watch's owner must hear beyond the files: events lost, the folder gone.
  // Both run on the notifier's thread. Set before the watch starts.
  struct Signals {
    std::function<void()> events_lost;
    std::function<void()> folder_gone;
  };
  void set_signals(Signals signals) { signals_ = std::move(signals); }

  const std::vector<std::string>& file_types() const { return file_types_; }
  const std::vector<std::string>& ignore_patterns() const { return ignore_patterns_; }

 private:
  friend struct FileMonitorHandlerTestAccess;

  // The filter for created and modified files: not an existing folder, no ignore pattern
  // matched (the first match logs a DEBUG line), and one of the wanted types. An empty
  // ignore pattern throws InvalidPatternError.
  bool _should_process(const std::string& file_path) const;

  Callback on_created_callback_;
  Callback on_modified_callback_;
  Callback on_deleted_callback_;
  Signals signals_;
  std::vector<std::string> file_types_;
  std::vector<std::string> ignore_patterns_;
};

class FileMonitor {
 public:
  using Callback = FileMonitorHandler::Callback;
  static constexpr std::chrono::seconds kStopLimit{5};

  // Creates a missing watch folder with its parents (FileMonitorError when that fails).
  explicit FileMonitor(const std::filesystem::path& watch_path, Callback on_created = {}, Callback on_modified = {},
                       Callback on_deleted = {}, std::optional<std::vector<std::string>> file_types = std::nullopt,
                       std::optional<std::vector<std::string>> ignore_patterns = std::nullopt, bool recursive = false);
  // Stops a running monitor.
  ~FileMonitor();
  FileMonitor(const FileMonitor&) = delete;
  FileMonitor& operator=(const FileMonitor&) = delete;

  // Starts watching with a new notifier. Throws FileMonitorError when the watch cannot be
  // set up; the monitor then stays not running. A second start only logs a warning.
  void start();
  // Stops the notifier and waits up to 5 s for its thread. Never throws.
  void stop() noexcept;
  bool is_running() const { return is_running_; }

  const std::filesystem::path& watch_path() const { return watch_path_; }
  bool recursive() const { return recursive_; }
  const FileMonitorHandler& event_handler() const { return *event_handler_; }
  // For an owner that finds files by looking (after lost events): its on_created filters
  // and delivers them as the notifier's events are.
  FileMonitorHandler& event_handler() { return *event_handler_; }
  // The notifier each start makes; the platform's unless set (before start).
  using WatcherFactory = std::function<std::unique_ptr<platform::FolderWatcher>()>;
  void set_watcher_factory(WatcherFactory factory) { make_watcher_ = std::move(factory); }
  // The last notifier made by `start`, or none before the first start.
  const platform::FolderWatcher* observer() const { return observer_.get(); }

  // Starts the monitor and stops it again when the scope ends, also through an exception.
  class Scope {
   public:
    explicit Scope(FileMonitor& monitor) : monitor_(monitor) { monitor_.start(); }
    ~Scope() { monitor_.stop(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    FileMonitor& monitor() const { return monitor_; }
    FileMonitor* operator->() const { return &monitor_; }

   private:
    FileMonitor& monitor_;
  };
  [[nodiscard]] Scope scoped() { return Scope(*this); }

 private:
  std::filesystem::path watch_path_;
  bool recursive_ = false;
  std::unique_ptr<platform::FolderWatcher> observer_;
  bool is_running_ = false;
  std::shared_ptr<FileMonitorHandler> event_handler_;
  WatcherFactory make_watcher_;
};

}  // namespace tessaweave
