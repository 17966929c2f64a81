#pragma once
// The application's main window: heading row, start/stop and Clear Log buttons, the
// progress panel (heartbeat display and progress bar) and the status strip. The
// thumbnail pair, the folder row, the log heading and the log view are built and kept
// working but never shown. The parts keep their own state; the window lays them out,
// turns the pipeline's reports into posted calls on them, starts and stops monitoring
// and opens the dialogs.
//
// Threads: the window and every widget and field in it belong to the UI thread, and
// every public operation runs there, except where a comment says otherwise. Other
// threads reach the window only through post() and the PipelineView operations, which
// post and never wait. The controller owns the window.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <mutex>
#include <string>

#include "pipeline/pipeline_view.h"
#include "ui/history_activity.h"
#include "ui/history_source.h"
#include "ui/progress_panel.h"

class QEventLoop;
class QFrame;
class QLabel;
class QLineEdit;

namespace tessaweave {

class AboutWindow;
class ColorButton;
class HistoryWindow;
class LogView;
class SettingsWindow;
class StatusStrip;
class ThumbnailPair;
struct MainWindowTestAccess;

class MainWindow final : public QWidget, public PipelineView {
  Q_OBJECT
 public:
  using StartCallback = std::function<void(const std::string& folder_path)>;
  using StopCallback = std::function<void()>;
  using FolderChangeCallback = std::function<void(const std::string& folder_path)>;
  // The folder chooser: title and starting folder in, chosen folder out ("" on cancel).
  using FolderChooser = std::function<std::string(const std::string& title, const std::string& start)>;
  // The new-image intake, called by log_file_created on the caller's thread.
  using Intake = std::function<void(const std::string& file_path)>;

  // Needs a QApplication; switches it to the dark appearance.
  explicit MainWindow(const std::string& title = "Tessaweave v1.0.0", StartCallback on_start = {},
                      StopCallback on_stop = {}, FolderChangeCallback on_folder_change = {});
  ~MainWindow() override;

  // --- any thread -----------------------------------------------------------------
  // Queues `fn` to run on the UI thread and returns at once; functions posted from one
  // thread run in the order they were posted. Dropped if the window is gone by then.
  void post(std::function<void()> fn);

  // Called by the controller on the folder monitor's thread. log_file_created does not
  // log: it hands the path to the intake (set_intake); the other two do nothing.
  void log_file_created(const std::string& file_path);
  void log_file_modified(const std::string& file_path);
  void log_file_deleted(const std::string& file_path);
  // The watch folder went away (true) or is watched again (false): the status text says
  // so while monitoring runs. Any thread; posts.
  void show_folder_gone(bool gone);
  // Set before monitoring starts (UI thread); the intake itself may block, never the UI.
  void set_intake(Intake intake);

  // PipelineView: each call converts what it needs on the calling thread and posts.
  void report_log(const std::string& message, const std::string& level) override;
  void count_new_file() override;
  void report_progress(double percent) override;
  void show_preview(const RgbaImage& thumbnail, const std::string& name_text) override;
  void show_preview_error() override;
  void show_processing() override;
  void show_failure(JobFailure failure) override;
  void show_result(const RgbaImage& thumbnail) override;
  // Kept for the History window and the controller's notices; the main window itself
  // shows nothing of it.
  void report_activity(const FileActivity& activity) override;
  HistoryActivity& history_activity() { return *history_activity_; }
  // Opens the History window (or brings it forward) with entry `id` in view.
  void show_history_entry(const std::string& id);
  // Called with the reason when Start does nothing (the folder does not exist).
  void set_start_refused(std::function<void(const std::string& reason)> on_refused) {
    on_start_refused_ = std::move(on_refused);
  }

  // The access code as it is now; any thread (the controller hands it to the edit jobs).
  std::string current_api_key() const;

  // --- UI thread --------------------------------------------------------------------
  void set_current_api_key(std::string code);
  // Where the History window finds the edit history, and how it tries an edit again.
  void set_history_source(HistorySource source) { history_source_ = std::move(source); }

  // The title bar's close request, also run when the window is destroyed from outside.
  void on_closing();

  // The window's own toolkit operations the controller uses.
  void after(int delay_ms, std::function<void()> action);
  void mainloop();  // returns once on_closing has ended it, at once when it came before
  void deiconify();
  void lift();
  void focus_force();
  void withdraw();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  friend struct MainWindowTestAccess;
  // The dialog reports its outcome in the window's log view.
  friend class SettingsWindow;

  void _log_message(const std::string& message, const std::string& level = "info");

  void _update_progress(double percentage);
  void _toggle_processing();
  void _browse_folder();
  void _clear_log();
  SettingsWindow* _open_settings();
  AboutWindow* _open_about();
  HistoryWindow* _open_history();
  void _startup_focus();

  void _create_ui();
  void _create_control_panel();
  void _create_display_area();
  void _create_status_bar();

  StartCallback on_start_callback_;
  StopCallback on_stop_callback_;
  FolderChangeCallback on_folder_change_callback_;

  bool is_processing_ = false;
  std::string watched_folder_;

  mutable std::mutex shared_mutex_;  // guards the two fields other threads read or write
  std::string current_api_key_;
  Intake intake_;

  // How a folder is chosen (Qt's folder dialog); tests put their own in through
  // MainWindowTestAccess.
  FolderChooser folder_chooser_;
  int loop_end_count_ = 0;      // how many times on_closing has ended (or would have ended) the loop
  bool close_pending_ = false;  // on_closing came while no loop ran: the next mainloop() returns at once
  QEventLoop* loop_ = nullptr;

  HistorySource history_source_;
  HistoryActivity* history_activity_ = nullptr;
  std::function<void(const std::string&)> on_start_refused_;
  QPointer<HistoryWindow> history_window_;  // one at a time

  QFrame* control_frame_ = nullptr;
  ThumbnailPair* thumbnails_ = nullptr;
  QFrame* folder_frame_ = nullptr;
  QLineEdit* folder_entry_ = nullptr;
  ColorButton* start_btn_ = nullptr;
  ProgressPanel* progress_panel_ = nullptr;
  QLabel* log_header_ = nullptr;
  LogView* log_view_ = nullptr;
  StatusStrip* status_strip_ = nullptr;
};

// The widget tests' and the benchmark's way in to the window's private operations, state
// and parts; nothing in src/ uses it.
struct MainWindowTestAccess {
  static void apply_progress(MainWindow& w, double percentage) { w._update_progress(percentage); }
  static void log_message(MainWindow& w, const std::string& message) { w._log_message(message); }
  static void browse_folder(MainWindow& w) { w._browse_folder(); }
  static SettingsWindow* open_settings(MainWindow& w) { return w._open_settings(); }
  static AboutWindow* open_about(MainWindow& w) { return w._open_about(); }
  static HistoryWindow* open_history(MainWindow& w) { return w._open_history(); }
  static void set_heartbeat_scheduler(MainWindow& w, ProgressPanel::Scheduler scheduler) {
    w.progress_panel_->set_scheduler(std::move(scheduler));
  }
  static void set_folder_chooser(MainWindow& w, MainWindow::FolderChooser chooser) {
    w.folder_chooser_ = std::move(chooser);
  }

  static bool is_processing(const MainWindow& w) { return w.is_processing_; }
  static const std::string& watched_folder(const MainWindow& w) { return w.watched_folder_; }
  static int loop_end_count(const MainWindow& w) { return w.loop_end_count_; }
  static const ThumbnailPair& thumbnails(const MainWindow& w) { return *w.thumbnails_; }
  static const ProgressPanel& progress_panel(const MainWindow& w) { return *w.progress_panel_; }
  static const StatusStrip& status_strip(const MainWindow& w) { return *w.status_strip_; }
};

}  // namespace tessaweave
