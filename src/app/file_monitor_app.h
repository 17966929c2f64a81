#pragma once
// FileMonitorApp: the application controller. Sets up logging, the notifier, the
// application icon and the main window; owns the folder monitor and the edit pipeline;
// runs the main loop and cleans up afterwards.
//
// Threads: the constructor, run, start_processing, stop_processing, on_folder_changed,
// cleanup and the timer steps run on the UI thread; on_file_created, on_file_modified,
// on_file_deleted and _process_image run on the watch session's threads (the folder
// monitor's, or the session's own after a scan), one file at a time. Monitoring is one
// WatchSession: on_file_created is the route of every new file it finds.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "notify/desktop_notifications.h"

namespace tessaweave {

class ActivityNotices;
class Config;
class EditJobRegistry;
class FileMonitor;
class MainWindow;
class Notifier;
class SingleInstanceManager;
class ViewGate;
class WatchSession;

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
  // The running session's folder monitor; the last one after a stop; none before a start.
  FileMonitor* monitor();
  WatchSession* session() { return session_.get(); }

 private:
  void _ensure_window_visible();
  void _create_app_icon();
  void _report_module_problem();
  // Only logs the new image's facts ("Image info: ..."); the editing is the intake's.
  static void _process_image(const std::string& image_path);
  // The session's state changes: the status text and a notice.
  void _on_watch_state(int state, const std::string& notice);

  SingleInstanceManager& instance_manager_;
  Config& config_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<MainWindow> window_;
  // Failed edits and a low balance as notices; Start's own failures too.
  std::unique_ptr<ActivityNotices> activity_notices_;
  void _watch_activity();
  // Shared: an intake left running on a monitor thread after a stop that ran into its
  // time limit may still hand its image to the jobs.
  std::shared_ptr<EditJobRegistry> jobs_;
  // The current watch; each start makes a new one and a stop ends it, so a thread left
  // behind never shares anything with the next one.
  std::unique_ptr<WatchSession> session_;
  // The gate of the running session's reports (an open one to the window before the first
  // start), for on_file_created on the session's threads.
  std::mutex gate_mutex_;
  std::shared_ptr<ViewGate> session_gate_;
  std::shared_ptr<ViewGate> idle_gate_;
  std::shared_ptr<ViewGate> _current_gate();
  std::function<void(std::chrono::milliseconds)> intake_sleep_;
  std::filesystem::path history_folder_;
};

}  // namespace tessaweave
