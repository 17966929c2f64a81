/*
 * Ties the window, the edit jobs and the folder watching together and runs them until the main
 * loop ends. Each start builds a fresh WatchSession from the configuration; its reports come back
 * through the on_file_ methods, and a new file goes on through the window to that session's
 * intake, which hands it to the shared jobs. Gates guard the reports that arrive on other threads.
 * On the way out the session stops before the jobs shut down, because both may still report to the
 * window.
 */
#include "app/file_monitor_app.h"

#include <QApplication>
#include <algorithm>
#include <array>
#include <utility>
#include <iostream>
#include <cxxabi.h>
#include <fmt/format.h>

#include "base/path_text.h"
#include "app/activity_notices.h"
#include "app/application.h"
#include "app/single_instance_manager.h"
#include "core/base_folder.h"
#include "core/config.h"
#include "core/file_monitor.h"
#include "core/notifier.h"
#include "pipeline/edit_job_registry.h"
#include "base/file_names.h"
#include "pipeline/image_intake.h"
#include "pipeline/job_settings.h"
#include "keeping/originals_setup.h"
#include "pipeline/view_gate.h"
#include "pipeline/watch_session.h"
#include "ui/main_window.h"
#include "image/image_format.h"
#include "image/image_processor.h"
#include "image/imgproc.h"
#include "base/json_truth.h"
#include "log/logger.h"

namespace tessaweave {

namespace {

constexpr int kVisibilityDelayMs = 500;
constexpr int kMinimizeDelayMs = 100;
constexpr const char* kStartTitle = "🚀 Processing Started";
constexpr const char* kStartMessage = "Layer processing started";
constexpr const char* kStopTitle = "⏹️ Processing Stopped";
constexpr const char* kStopMessage = "Layer processing stopped";
constexpr int kStartStopSeconds = 2;
const ImageProcessor::Size kIconSize{256, 256};
constexpr ImageProcessor::Rgb kIconColor{33, 150, 243};
constexpr const char* kIconText = "FM";
constexpr const char* kModuleProblemLog = "⚠️ Image utilities: {}; new images are still previewed and edited";
constexpr const char* kModuleProblemTitle = "⚠️ Image Utilities Unavailable";
constexpr const char* kModuleProblemMessage =
    "Resizing and filters are not available; new images are still edited. The log says why.";
constexpr const char* kWatcherName = "the Tessaweave window";
constexpr const char* kFolderGoneTitle = "⚠️ Watch Folder Gone";
constexpr const char* kFolderBackTitle = "🟢 Watch Folder Back";
constexpr double kDefaultLowBalance = 5.0;  // SAR

// A list of texts from the configuration; nullopt for a stored null (the monitor's
// own default then applies). Anything else is an error for start_processing.
std::optional<std::vector<std::string>> text_list(const nlohmann::ordered_json& value, std::string_view key) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_array()) throw std::runtime_error(fmt::format("{} must be a list of texts, not {}", key, value.dump()));
  std::vector<std::string> out;
  for (const auto& item : value) {
    // One wrong item rejects the whole list: ["a", 3] throws and names 3, and the start fails with
    // that text instead of watching with half a list.
    if (!item.is_string()) throw std::runtime_error(fmt::format("{} must hold only texts, not {}", key, item.dump()));
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string type_name_of(const std::exception& e) {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, hence free as the deleter. A status other than 0
  // means no readable name, and the raw type name is used.
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                                   &std::free);
  return status == 0 && name ? name.get() : typeid(e).name();
}

// The image-facts line for a new file, when its extension is one the facts are logged for
// (kExtensionTable) and it is an image.
std::optional<std::string> image_facts_line(const std::string& image_path) {
  // The extension is tested first, so get_image_info is not called for other files.
  if (!has_extension_for(path_from_utf8(image_path), ExtensionUse::image_facts)) return std::nullopt;
  const auto info = ImageProcessor::get_image_info(image_path);
  // Empty info means the file could not be described as an image: no line, and no error.
  if (info.empty()) return std::nullopt;
  return fmt::format("Image info: {} - {}x{}", info.at("format").get<std::string>(), info.at("width").dump(),
                     info.at("height").dump());
}

}  // namespace

FileMonitorApp::FileMonitorApp(SingleInstanceManager& instance_manager, Config& config, Options options)
    : instance_manager_(instance_manager), config_(config), intake_sleep_(std::move(options.intake_sleep)) {
  // The logger comes first, so that every later step of the construction can log to the configured
  // folder at the configured level.
  setup_logger(config_.logs_dir(), config_.get("logging.level", "INFO"));
  const std::string rule(60, '=');
  logger().info(rule);
  logger().info(fmt::format("Starting {} v{}", config_.app_name(), config_.app_version()));
  logger().info(rule);
  logger().info(fmt::format("Base folder: {} ({})", config_.base_dir().string(), describe(config_.base_dir_source())));
  // Before anything watches the folder: a write-back cut off last time is undone first.
  const OriginalsSetup originals = prepare_originals(config_.base_dir());

  notifier_ = std::make_unique<Notifier>(config_.app_name(), options.notifications, config_.base_dir());
  _create_app_icon();

  window_ = std::make_unique<MainWindow>(
      fmt::format("{} v{}", config_.app_name(), config_.app_version()),
      [this](const std::string& folder) { start_processing(folder); }, [this] { stop_processing(); },
      [this](const std::string& folder) { on_folder_changed(folder); });
  // Serves reports until the first start sets a session's gate; see _current_gate.
  idle_gate_ = std::make_shared<ViewGate>(window_.get(), &std::cout);

  // Jobs read the code through their gate, which closes before the window goes.
  jobs_ = std::make_shared<EditJobRegistry>(
      *window_, standard_job_settings([window = window_.get()] { return window->current_api_key(); }, originals,
                                      config_.keep_metadata()));
  // Kept for later starts: each session gets the same originals folder that the jobs and the
  // History window use.
  history_folder_ = originals.folder;
  _watch_activity();
  // The History window reads the edit history beside the originals and tries edits again
  // through the same jobs.
  window_->set_history_source({originals.folder, [jobs = std::weak_ptr<EditJobRegistry>(jobs_)](
                                                     const std::filesystem::path& file, const std::string& instruction,
                                                     const std::string& source, const std::string& retry_of) {
                                 // The window holds the registry weakly, so its callback does not
                                 // keep the jobs alive; once they are gone, trying again does
                                 // nothing.
                                 if (const auto registry = jobs.lock())
                                   registry->try_again(file, instruction, source, retry_of);
                               }});

  logger().success("Application initialized successfully");
  window_->after(kVisibilityDelayMs, [this] { _ensure_window_visible(); });
  window_->after(kVisibilityDelayMs, [this] { _report_module_problem(); });
}

// What the main window alone would not show: failed edits, a low balance, and a Start
// that does nothing.
void FileMonitorApp::_watch_activity() {
  // A missing key gives 5.0 here, and a stored value that is not a number, such as the text "8",
  // falls back to 5.0 below.
  const nlohmann::ordered_json low = config_.get("notifications.low_balance", kDefaultLowBalance);
  // The switch is a function, not a value, so it is read from the configuration at each notice and
  // a change counts without a restart.
  activity_notices_ = std::make_unique<ActivityNotices>(
      *notifier_, [this] { return json_value_is_on(config_.get("notifications.enabled", true)); },
      low.is_number() ? low.get<double>() : kDefaultLowBalance,
      [this](int delay_ms, std::function<void()> action) { window_->after(delay_ms, std::move(action)); },
      [this](const std::string& id) { window_->show_history_entry(id); });
  HistoryActivity& activity = window_->history_activity();
  QObject::connect(&activity, &HistoryActivity::changed, window_.get(), [this](const LiveActivity& entry, bool) {
    // The signal reports other states too; only failures make a notice. One without a recorded
    // cause gets the sentence for `other`, and one without a record id is identified by its live
    // key, so that a click still has an entry to ask for.
    if (entry.activity.state != ActivityState::failed) return;
    activity_notices_->edit_failed(utf8_from_path(entry.activity.file.filename()),
                                   failure_sentence(entry.activity.failure.value_or(EditFailure::other)),
                                   entry.activity.record_id.empty() ? entry.key : entry.activity.record_id);
  });
  QObject::connect(&activity, &HistoryActivity::balance_reported, window_.get(),
                   [this](const ReportedBalance& balance) { activity_notices_->balance_reported(balance.text); });
  // A start the window refuses never reaches start_processing, so its error is logged and shown
  // here in the same words as a failure there.
  window_->set_start_refused([this](const std::string& reason) {
    const std::string message = fmt::format("Error starting processing: {}", reason);
    logger().error(message);
    notifier_->notify_error(message);
  });
}

// Editing needs no program module of the image utilities, so a missing one would only
// show when a utility is used: say so once, at start.
void FileMonitorApp::_report_module_problem() {
  // No value means that the module is usable. Otherwise the log and the window are told in any
  // case, and only the desktop notice follows the notifications switch.
  const std::optional<std::string> problem = imgproc_module_problem();
  if (!problem) return;
  const std::string message = fmt::format(kModuleProblemLog, *problem);
  logger().warning(message);
  window_->report_log(message, "warning");
  if (json_value_is_on(config_.get("notifications.enabled", true))) {
    notifier_->show_notification(kModuleProblemTitle, kModuleProblemMessage);
  }
}

// Repeats the ending steps of cleanup() for an object that goes without run() having finished.
// session_ is null when nothing was ever started.
FileMonitorApp::~FileMonitorApp() {
  // Jobs and the monitor's thread may still report to the window: end them first.
  if (session_) session_->stop();
  if (idle_gate_) idle_gate_->close();
  if (jobs_) jobs_->shutdown();
}

void FileMonitorApp::_create_app_icon() {
  const auto icon = config_.assets_dir() / "icon.ico";
  std::error_code ec;
  // An existing icon is kept, so it is drawn only once. With the error code form a failed check
  // does not throw; it counts as "not there" and the icon is created.
  if (std::filesystem::exists(icon, ec)) return;
  logger().info("Creating application icon...");
  ImageProcessor::create_icon(icon.string(), kIconSize, kIconColor, kIconText);
}

void FileMonitorApp::_ensure_window_visible() {
  // Runs as a delayed window action. An exception that escapes an event handler ends the main loop
  // through Application::notify, so a failure to raise the window is only logged.
  try {
    window_->deiconify();
    window_->lift();
    window_->focus_force();
    logger().info("Window ensured visible");
  } catch (const std::exception& e) {
    logger().warning(fmt::format("Error ensuring window visibility: {}", e.what()));
  }
}

void FileMonitorApp::run(bool start_minimized) {
  // Null when the running Qt application is of another class. The loop still runs, but interrupts,
  // recorded failures and the session-end cleanup are then not available.
  auto* app = dynamic_cast<Application*>(QCoreApplication::instance());
  // A logoff or shutdown on Windows runs the cleanup inside the loop, and may return here.
  bool cleaned_up = false;
  try {
    logger().info("Starting GUI");
    if (start_minimized) {
      window_->after(kMinimizeDelayMs, [this] { window_->withdraw(); });
      logger().info("Started minimized to system tray");
    }
    logger().info("Entering mainloop");
    if (app) {
      app->set_session_end_cleanup([this, &cleaned_up] {
        cleanup();
        cleaned_up = true;
      });
    }
    window_->mainloop();
    // Tested before the failure: when a stop request and a failure both happened, the run counts
    // as stopped by the user and the failure is not taken.
    if (app && app->interrupted()) {
      logger().info("Application stopped by user");
    } else if (auto failure = app ? app->take_failure() : nullptr) {
      try {
        // An exception_ptr cannot be read directly; throwing it again is the way to get at its
        // type and text. The stack is the one saved when it was caught, since this throw would
        // show only run().
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        logger().critical(fmt::format("Critical error in run: {}", e.what()));
        logger().critical(fmt::format("Traceback (innermost last, from where the failure was caught):\n{}{}: {}",
                                      app->failure_trace(), type_name_of(e), e.what()));
      } catch (...) {
        logger().critical("Critical error in run: unknown failure");
        logger().critical(
            fmt::format("Traceback (innermost last, from where the failure was caught):\n{}", app->failure_trace()));
      }
    } else {
      logger().info("Mainloop exited");
    }
  } catch (const std::exception& e) {
    // Reached by exceptions thrown outside event handlers, which Application::notify never saw, so
    // there is no saved trace to print.
    logger().critical(fmt::format("Critical error in run: {}", e.what()));
    logger().critical(fmt::format("{}: {}", type_name_of(e), e.what()));
  }
  // The callback refers to the local cleaned_up, so it must be removed before run() returns.
  if (app) app->set_session_end_cleanup(nullptr);
  // Skipped when the session-end callback has already cleaned up inside the loop.
  if (!cleaned_up) cleanup();
}

void FileMonitorApp::cleanup() {
  logger().info("Cleaning up resources...");
  stop_processing();
  // stop_processing passes over a session already in the stopped state and only logs a failure, so
  // the session is told to stop here once more, whatever its state.
  if (session_) session_->stop();
  jobs_->shutdown();
  // Released after the watching and the jobs have been ended, so that a second start cannot take
  // the lock before this process has been through those steps.
  instance_manager_.release_lock();
  logger().info("Application closed successfully");
}

// Every std::exception on the way is logged and shown as an error notice, not passed on, so the
// caller does not learn of it. Options are read from the configuration at each start; changed
// settings therefore need a new start to take effect.
void FileMonitorApp::start_processing(const std::string& folder_path) {
  logger().info(fmt::format("Starting folder processing: {}", folder_path));
  try {
    // Every state but stopped counts as running, folder_gone included, so a session waiting for
    // its folder is ended too.
    if (session_ && session_->state() != WatchState::stopped) stop_processing();
    WatchSession::Options options;
    options.folder = path_from_utf8(folder_path);
    // A missing key gives the built-in list of watched extensions; a stored null gives no list at
    // all and leaves the choice to the monitor.
    options.file_types =
        text_list(config_.get("monitoring.file_types", extensions_for(ExtensionUse::watched)), "monitoring.file_types");
    options.ignore_patterns = text_list(config_.get("monitoring.ignore_patterns", nlohmann::ordered_json::array()),
                                        "monitoring.ignore_patterns");
    options.recursive = json_value_is_on(config_.get("monitoring.recursive", false));
    options.program = kWatcherName;
    options.intake.sleep = intake_sleep_;
    options.intake.base_folder = config_.base_dir();
    options.history_folder = history_folder_;
    WatchSession::Routes routes;
    // The route of every new file: on_file_created, then the window's log_file_created,
    // which hands it to this session's intake.
    routes.created = [this](const std::string& p) { on_file_created(p); };
    routes.modified = [this](const std::string& p) { on_file_modified(p); };
    routes.deleted = [this](const std::string& p) { on_file_deleted(p); };
    routes.state_changed = [this](WatchState state, const std::string& notice) {
      _on_watch_state(static_cast<int>(state), notice);
    };
    // A fresh session: a thread of an earlier one never shares the new intake.
    auto session = std::make_unique<WatchSession>(
        window_.get(), &std::cout,
        [jobs = jobs_](const std::filesystem::path& file, const std::string& description) {
          // Each session shares ownership of the registry, so the jobs exist for as long as a
          // session can hand them a file.
          jobs->process_image_with_api(file, description);
        },
        std::move(options), std::move(routes));
    // The intake and the gate are both set before start() below, so the first file reported
    // already meets the new session's own. The callback shares the intake, which therefore stays
    // alive for a call still running in it.
    window_->set_intake(
        [intake = session->shared_intake()](const std::string& file_path) { intake->log_file_created(file_path); });
    {
      // _current_gate copies this pointer under the same mutex, possibly on a watching thread;
      // replacing it without the lock would be a data race.
      std::lock_guard hold(gate_mutex_);
      session_gate_ = session->gate();
    }
    // The stopped one goes only after the new one started, so that the two never share an
    // address that a caller might compare.
    const std::unique_ptr<WatchSession> stopped = std::exchange(session_, std::move(session));
    // Starts only once session_ holds it, so monitor() and stop_processing already see the new
    // session while it starts. If this throws, the new session stays in session_ and the catch
    // below reports the error.
    session_->start();
    if (json_value_is_on(config_.get("notifications.enabled", true))) {
      notifier_->show_notification(kStartTitle, kStartMessage, kStartStopSeconds);
    }
    logger().success("Processing started successfully");
  } catch (const std::exception& e) {
    const std::string message = fmt::format("Error starting processing: {}", e.what());
    logger().error(message);
    notifier_->notify_error(message);
  }
}

void FileMonitorApp::stop_processing() {
  try {
    // With no session, or a stopped one, nothing happens and no notice appears, so cleanup() may
    // call this whether or not watching was on.
    if (session_ && session_->state() != WatchState::stopped) {
      session_->stop();
      // After the reports its intake made before the stop, which are still on their way.
      window_->post([window = window_.get()] { window->history_activity().drop_unstarted(); });
      logger().info("Processing stopped");
      if (json_value_is_on(config_.get("notifications.enabled", true))) {
        notifier_->show_notification(kStopTitle, kStopMessage, kStartStopSeconds);
      }
    }
  } catch (const std::exception& e) {
    logger().error(fmt::format("Error stopping processing: {}", e.what()));
  }
}

// Null before the first start. The pointer comes from the current session, and the next start
// replaces that session, so do not keep it.
FileMonitor* FileMonitorApp::monitor() { return session_ ? session_->monitor() : nullptr; }

void FileMonitorApp::_on_watch_state(int state, const std::string& notice) {
  // False for every other state, so a stop clears the window's folder-gone mark as well as the
  // folder's return does. A change with an empty notice updates the window only.
  const bool gone = static_cast<WatchState>(state) == WatchState::folder_gone;
  window_->show_folder_gone(gone);
  if (!notice.empty() && json_value_is_on(config_.get("notifications.enabled", true))) {
    notifier_->show_notification(gone ? kFolderGoneTitle : kFolderBackTitle, notice);
  }
}

std::shared_ptr<ViewGate> FileMonitorApp::_current_gate() {
  std::lock_guard hold(gate_mutex_);
  // Returned as a shared copy, so the caller's gate lives on even when a start replaces
  // session_gate_ meanwhile. A stop does not clear session_gate_; the idle gate serves only until
  // the first start.
  return session_gate_ ? session_gate_ : idle_gate_;
}

void FileMonitorApp::on_folder_changed(const std::string& folder_path) {
  logger().info(fmt::format("Folder changed to: {}", folder_path));
  // Only the stored setting changes: a running session goes on watching its old folder until the
  // next start.
  config_.set("monitoring.watch_folder", folder_path);  // a failure goes back to the window
  config_.save_config();
}

void FileMonitorApp::on_file_created(const std::string& file_path) {
  // Taken before the intake: a stop that runs into its limit may leave this thread inside
  // the intake while the application goes, and after it only the gate is touched.
  const std::shared_ptr<ViewGate> gate = _current_gate();
  // A gate that refuses ends the report here, before the window is touched.
  if (!gate->run([&] { logger().info(fmt::format("New file: {}", file_path)); })) return;
  window_->log_file_created(file_path);
  // Asked again, because the gate may have closed while the intake was at work; the facts line is
  // then left out.
  gate->run([&] { _process_image(file_path); });
}

void FileMonitorApp::on_file_modified(const std::string& file_path) {
  // A change is logged and shown, but writes no facts line; _process_image is called for new files
  // only.
  logger().debug(fmt::format("File modified: {}", file_path));
  window_->log_file_modified(file_path);
}

void FileMonitorApp::on_file_deleted(const std::string& file_path) {
  logger().info(fmt::format("File deleted: {}", file_path));
  window_->log_file_deleted(file_path);
}

void FileMonitorApp::_process_image(const std::string& image_path) {
  try {
    // Gives, for example, "Image info: PNG - 800x600". The file has already gone to the intake by
    // now, so an image that cannot be read here costs this line and an error in the log, not its
    // edit.
    if (const auto line = image_facts_line(image_path)) logger().info(*line);
  } catch (const std::exception& e) {
    logger().error(fmt::format("Error processing image: {}", e.what()));
  }
}

}  // namespace tessaweave
