#pragma once
// FileMonitorApp: the application controller. Sets up logging, the notifier, the
// application icon and the main window; owns the folder monitor and the edit pipeline;
// runs the main loop and cleans up afterwards.
//
// Threads: the constructor, run, start_processing, stop_processing, on_folder_changed,
// cleanup and the timer steps run on the UI thread; on_file_created, on_file_modified,
// on_file_deleted and _process_image run on the folder monitor's thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "notify/desktop_notifications.h"

namespace tessaweave {

class ActivityNotices;
class Config;
class EditJobRegistry;
class FileMonitor;
class ImageIntake;
class MainWindow;
class Notifier;
class SingleInstanceManager;
class WatchFolderLock;

class FileMonitorApp {
 public:
  struct Options {
    // The notification service; the platform's when absent.
    std::shared_ptr<notify::DesktopNotificationService> notifications;
    // The intake's waits; std::this_thread::sleep_for when empty.
    std::function<void(std::chrono::milliseconds)> intake_sleep;
  };

  // Needs a QApplication. Throws when logging cannot be set up or the window not made.
  FileMonitorApp(SingleInstanceManager& instance_manager, Config& config, Options options = {});
  ~FileMonitorApp();
  FileMonitorApp(const FileMonitorApp&) = delete;
  FileMonitorApp& operator=(const FileMonitorApp&) = delete;

  void run(bool start_minimized = false);
  void cleanup();

  void start_processing(const std::string& folder_path);
  void stop_processing();
  void on_folder_changed(const std::string& folder_path);

  void on_file_created(const std::string& file_path);
  void on_file_modified(const std::string& file_path);
  void on_file_deleted(const std::string& file_path);

  MainWindow& window() { return *window_; }
  Notifier& notifier() { return *notifier_; }
  FileMonitor* monitor() { return monitor_.get(); }

 private:
  void _ensure_window_visible();
  void _create_app_icon();
  void _report_module_problem();
  // Only logs the new image's facts ("Image info: ..."); the editing is the intake's.
  void _process_image(const std::string& image_path);

  SingleInstanceManager& instance_manager_;
  Config& config_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<FileMonitor> monitor_;
  // Held while monitor_ runs: one watcher per folder across processes.
  std::unique_ptr<WatchFolderLock> watch_lock_;
  std::unique_ptr<MainWindow> window_;
  // Failed edits and a low balance as notices; Start's own failures too.
  std::unique_ptr<ActivityNotices> activity_notices_;
  void _watch_activity();
  // Shared: an intake left running on a monitor thread after a stop that ran into its
  // time limit may still hand its image to the jobs.
  std::shared_ptr<EditJobRegistry> jobs_;
  // What the current folder monitor's thread reaches; each start makes a new one and a
  // stop closes it, so a thread left behind never shares it with the next monitor.
  struct MonitorSession;
  std::shared_ptr<MonitorSession> session_;
  std::shared_ptr<MonitorSession> _new_session(const std::string& watch_folder = {});
  std::function<void(std::chrono::milliseconds)> intake_sleep_;
};

}  // namespace tessaweave
