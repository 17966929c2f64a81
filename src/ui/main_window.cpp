#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QTimer>

#include <exception>
#include <filesystem>
#include <iostream>
#include <utility>

#include "base/path_text.h"
#include "core/env_settings.h"
#include "platform/foreground_window.h"
#include "ui/about_window.h"
#include "ui/color_button.h"
#include "ui/history_window.h"
#include "ui/image_conversion.h"
#include "ui/log_view.h"
#include "ui/settings_window.h"
#include "ui/status_strip.h"
#include "ui/theme.h"
#include "ui/thumbnail_pair.h"
#include "ui/widget_builders.h"

namespace tessaweave {

namespace {

// The window's texts.
constexpr const char* kTitleText = "🎨 Tessaweave";
constexpr const char* kSettingsText = "⚙️ Settings";
constexpr const char* kAboutText = "ℹ️ About";
constexpr const char* kHistoryText = "🕘 History";
constexpr const char* kFolderLabel = "Monitored Folder:";
constexpr const char* kFolderPlaceholder = "Select a folder to monitor";
constexpr const char* kBrowseText = "Browse";
constexpr const char* kStartText = "▶️ Start";
constexpr const char* kStopText = "⏸️ Stop";
constexpr const char* kClearText = "🗑️ Clear Log";
constexpr const char* kLogHeader = "📋 File Log";
constexpr const char* kWelcomeText = "Welcome! Select a folder and start processing";
constexpr const char* kFolderMissing = "⚠️ Folder does not exist!";
constexpr const char* kStartedText = "▶️ Started processing: ";
constexpr const char* kStoppedLog = "⏸️ Processing stopped";
constexpr const char* kChooserTitle = "Select a folder to monitor";
constexpr const char* kSelectedFolder = "Selected folder: ";
constexpr const char* kLogCleared = "Log cleared";
constexpr const char* kEnhancedLog = "✅ Image enhanced successfully!";
constexpr const char* kStartupFocusError = "Startup focus error: ";

constexpr int kStartupFocusDelayMs = 100;

}  // namespace

MainWindow::MainWindow(const std::string& title, StartCallback on_start, StopCallback on_stop,
                       FolderChangeCallback on_folder_change)
    : on_start_callback_(std::move(on_start)),
      on_stop_callback_(std::move(on_stop)),
      on_folder_change_callback_(std::move(on_folder_change)) {
  setObjectName(QStringLiteral("main_window"));
  setWindowTitle(qs(title));
  resize(1000, 600);
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    theme::apply_dark_appearance(*app);
  }

  watched_folder_ = default_watch_folder().string();
  current_api_key_ = starting_access_code();
  history_activity_ = new HistoryActivity(this);
  folder_chooser_ = [this](const std::string& chooser_title, const std::string& start) {
    const QString chosen = QFileDialog::getExistingDirectory(this, qs(chooser_title), qs(start));
    return QDir::toNativeSeparators(chosen).toStdString();
  };

  _create_ui();
  after(kStartupFocusDelayMs, [this] { _startup_focus(); });
}

// The plain widget pointers need no delete here: the widgets are children of the window or of its
// frames, and Qt deletes children with their parent.
MainWindow::~MainWindow() = default;

// --- layout -------------------------------------------------------------------------

void MainWindow::_create_ui() {
  // Passing `this` installs the grid as the window's layout, which the three helpers below fetch
  // again with layout(), so it must exist before they run. Row 0 holds the controls, row 1 the
  // display area, which takes the spare height, and row 2 the status strip.
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  grid->setColumnStretch(0, 1);
  grid->setRowStretch(1, 1);
  // The window has no minimum size.
  grid->setSizeConstraint(QLayout::SetNoConstraint);
  _create_control_panel();
  _create_display_area();
  _create_status_bar();
}

void MainWindow::_create_control_panel() {
  // The cast is unchecked and relies on _create_ui() having installed a QGridLayout.
  auto* grid = static_cast<QGridLayout*>(layout());
  control_frame_ = make_frame("control_frame", this);
  control_frame_->setStyleSheet(theme::frame_style(control_frame_->objectName(), theme::kFrameColor, 0));
  grid->addWidget(control_frame_, 0, 0);
  auto* control = new QGridLayout(control_frame_);
  control->setContentsMargins(0, 0, 0, 0);
  control->setSpacing(0);
  control->setColumnStretch(1, 1);

  // Heading row.
  auto* header_frame = make_frame("header_frame", control_frame_);
  auto* header = new QHBoxLayout(header_frame);
  header->setContentsMargins(20, 10, 25, 10);
  header->setSpacing(10);
  header->addWidget(make_label(QString::fromUtf8(kTitleText), 24, true, "title_label", header_frame));
  header->addStretch(1);
  // Beside Settings and About, in their style; added to the heading row's left of them so
  // that they keep their places.
  auto* history_btn = new ColorButton(QString::fromUtf8(kHistoryText), header_frame);
  history_btn->setObjectName(QStringLiteral("history_btn"));
  history_btn->set_fixed_size({100, theme::kButtonHeight});
  connect(history_btn, &QPushButton::clicked, this, [this] { _open_history(); });
  header->addWidget(history_btn);
  auto* settings_btn = new ColorButton(QString::fromUtf8(kSettingsText), header_frame);
  settings_btn->setObjectName(QStringLiteral("settings_top_btn"));
  settings_btn->set_fixed_size({100, theme::kButtonHeight});
  connect(settings_btn, &QPushButton::clicked, this, [this] { _open_settings(); });
  header->addWidget(settings_btn);
  auto* about_btn = new ColorButton(QString::fromUtf8(kAboutText), header_frame);
  about_btn->setObjectName(QStringLiteral("about_btn"));
  about_btn->set_fixed_size({100, theme::kButtonHeight});
  connect(about_btn, &QPushButton::clicked, this, [this] { _open_about(); });
  header->addWidget(about_btn);
  control->addWidget(header_frame, 0, 0, 1, 3);

  // The thumbnail pair: built, placed, and taken out of the layout again.
  thumbnails_ = new ThumbnailPair(control_frame_);
  // Column 2, rows 1 and 2: beside both the folder row and the button row, which span columns 0
  // and 1. The heading row spans all three.
  control->addWidget(thumbnails_, 1, 2, 2, 1, Qt::AlignTop | Qt::AlignRight);
  // An explicit hide() lasts when the window itself is shown, and a hidden widget takes no room in
  // the layout. The object stays alive, so the posted preview and result calls can still use it.
  thumbnails_->hide();

  // The folder row: built, placed, and taken out of the layout again.
  folder_frame_ = make_frame("folder_frame", control_frame_);
  auto* folder = new QHBoxLayout(folder_frame_);
  folder->setContentsMargins(20, 5, 20, 5);
  folder->setSpacing(10);
  folder->addWidget(make_label(QString::fromUtf8(kFolderLabel), 12, false, "folder_label", folder_frame_));
  folder_entry_ = new QLineEdit(folder_frame_);
  folder_entry_->setObjectName(QStringLiteral("folder_entry"));
  folder_entry_->setPlaceholderText(QString::fromUtf8(kFolderPlaceholder));
  folder_entry_->setMinimumWidth(500);
  // The field is more than a display: _toggle_processing() reads the folder back from it on start,
  // so it must hold a usable path even while its row is hidden.
  folder_entry_->setText(qs(watched_folder_));
  folder->addWidget(folder_entry_);
  auto* browse_btn = new ColorButton(QString::fromUtf8(kBrowseText), folder_frame_);
  browse_btn->setObjectName(QStringLiteral("browse_btn"));
  browse_btn->set_fixed_size({100, theme::kButtonHeight});
  connect(browse_btn, &QPushButton::clicked, this, [this] { _browse_folder(); });
  folder->addWidget(browse_btn);
  folder->addStretch(1);
  control->addWidget(folder_frame_, 1, 0, 1, 2);
  folder_frame_->hide();

  // Start/stop and Clear Log.
  auto* button_frame = make_frame("button_frame", control_frame_);
  auto* buttons = new QHBoxLayout(button_frame);
  buttons->setContentsMargins(25, 10, 20, 10);
  buttons->setSpacing(10);
  start_btn_ = new ColorButton(QString::fromUtf8(kStartText), button_frame);
  start_btn_->setObjectName(QStringLiteral("start_btn"));
  start_btn_->setFont(theme::font(14, true));
  start_btn_->set_fixed_size({150, 40});
  start_btn_->set_colors(theme::kStartColor, theme::kStartHoverColor);
  connect(start_btn_, &QPushButton::clicked, this, [this] { _toggle_processing(); });
  buttons->addWidget(start_btn_);
  auto* clear_btn = new ColorButton(QString::fromUtf8(kClearText), button_frame);
  clear_btn->setObjectName(QStringLiteral("clear_btn"));
  clear_btn->set_fixed_size({120, theme::kButtonHeight});
  connect(clear_btn, &QPushButton::clicked, this, [this] { _clear_log(); });
  buttons->addWidget(clear_btn);
  buttons->addStretch(1);
  control->addWidget(button_frame, 2, 0, 1, 2);
}

void MainWindow::_create_display_area() {
  auto* grid = static_cast<QGridLayout*>(layout());
  auto* display_frame = make_frame("display_frame", this);
  display_frame->setStyleSheet(theme::frame_style(display_frame->objectName(), theme::kFrameColor));
  grid->addWidget(padded(display_frame, 10, 10, 10, 10), 1, 0);
  auto* display = new QGridLayout(display_frame);
  display->setContentsMargins(0, 0, 0, 0);
  display->setSpacing(0);
  display->setColumnStretch(0, 1);
  display->setRowStretch(1, 1);

  progress_panel_ = new ProgressPanel(display_frame);
  display->addWidget(progress_panel_, 0, 0);

  log_header_ = make_label(QString::fromUtf8(kLogHeader), 16, true, "header", display_frame);
  log_header_->setContentsMargins(10, 10, 10, 5);
  display->addWidget(log_header_, 1, 0, Qt::AlignLeft);
  log_header_->hide();

  log_view_ = new LogView(display_frame);
  display->addWidget(log_view_, 2, 0);
  log_view_->hide();

  // Must follow the creation of log_view_, which _log_message() uses without a null check.
  _log_message(kWelcomeText, "info");
}

void MainWindow::_create_status_bar() {
  auto* grid = static_cast<QGridLayout*>(layout());
  status_strip_ = new StatusStrip(this);
  grid->addWidget(status_strip_, 2, 0);
}

// --- any thread ---------------------------------------------------------------------

void MainWindow::post(std::function<void()> fn) {
  // The call is queued even when the caller is already on the UI thread, so `fn` never runs inside
  // post() and its effect is not visible when post() returns.
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// Copies the intake under the lock and calls the copy after releasing it. The intake may block,
// and holding the lock meanwhile would stall current_api_key() and the UI thread's setters. With
// no intake set, the path is dropped. A call already under way keeps its copy when set_intake()
// replaces the intake.
void MainWindow::log_file_created(const std::string& file_path) {
  Intake intake;
  {
    std::lock_guard lock(shared_mutex_);
    intake = intake_;
  }
  if (intake) intake(file_path);
}

void MainWindow::log_file_modified(const std::string&) {}
void MainWindow::log_file_deleted(const std::string&) {}

void MainWindow::show_folder_gone(bool gone) {
  post([this, gone] {
    if (is_processing_) status_strip_->set_folder_gone(gone);
  });
}

void MainWindow::set_intake(Intake intake) {
  std::lock_guard lock(shared_mutex_);
  intake_ = std::move(intake);
}

void MainWindow::report_log(const std::string& message, const std::string& level) {
  // The strings are captured by value because the caller's references may be gone before the
  // posted function runs.
  post([this, message, level] { _log_message(message, level); });
}

void MainWindow::count_new_file() {
  post([this] { status_strip_->count_new_file(); });
}

void MainWindow::report_progress(double percent) {
  post([this, percent] { _update_progress(percent); });
}

void MainWindow::show_preview(const RgbaImage& thumbnail, const std::string& name_text) {
  // Converted before posting: the thumbnail is only borrowed for this call, and the conversion
  // work stays off the UI thread when a worker calls. The lambda then owns the image and the name.
  QImage image = to_qimage(thumbnail);
  const QString name = qs(name_text);
  post([this, image = std::move(image), name] { thumbnails_->show_preview(image, name); });
}

void MainWindow::show_preview_error() {
  post([this] { thumbnails_->show_preview_error(); });
}

void MainWindow::show_processing() {
  post([this] { thumbnails_->show_processing(); });
}

void MainWindow::show_failure(JobFailure failure) {
  post([this, failure] { thumbnails_->show_failure(failure); });
}

void MainWindow::show_result(const RgbaImage& thumbnail) {
  QImage image = to_qimage(thumbnail);
  // One posted function does all three steps, so no other posted report can slip in between the
  // result, its log line and the full bar.
  post([this, image = std::move(image)] {
    thumbnails_->show_result(image);
    _log_message(kEnhancedLog, "success");
    _update_progress(100);
  });
}

void MainWindow::report_activity(const FileActivity& activity) {
  QImage thumbnail = activity.thumbnail.empty() ? QImage() : to_qimage(activity.thumbnail);
  FileActivity copy = activity;
  copy.thumbnail = {};
  post([this, copy = std::move(copy), thumbnail = std::move(thumbnail)]() mutable {
    history_activity_->apply(std::move(copy), std::move(thumbnail));
  });
}

std::string MainWindow::current_api_key() const {
  // The lock covers the making of the returned copy. A reference would let set_current_api_key()
  // change the string while another thread reads it.
  std::lock_guard lock(shared_mutex_);
  return current_api_key_;
}

// --- UI thread ----------------------------------------------------------------------

void MainWindow::set_current_api_key(std::string code) {
  std::lock_guard lock(shared_mutex_);
  current_api_key_ = std::move(code);
}

void MainWindow::_log_message(const std::string& message, const std::string& level) {
  log_view_->add_line(message, level);
}

void MainWindow::_update_progress(double percentage) { progress_panel_->set_progress(percentage); }

void MainWindow::_toggle_processing() {
  if (!is_processing_) {
    watched_folder_ = folder_entry_->text().toStdString();
    std::error_code error;
    if (!std::filesystem::exists(path_from_utf8(watched_folder_), error)) {
      _log_message(kFolderMissing, "error");
      if (on_start_refused_) on_start_refused_("Folder does not exist: " + watched_folder_);
      return;
    }
    is_processing_ = true;
    start_btn_->setText(QString::fromUtf8(kStopText));
    start_btn_->set_colors(theme::kStopColor, theme::kStopHoverColor);
    status_strip_->set_running(true);
    _log_message(kStartedText + watched_folder_, "success");
    if (on_start_callback_) on_start_callback_(watched_folder_);
  } else {
    is_processing_ = false;
    start_btn_->setText(QString::fromUtf8(kStartText));
    start_btn_->set_colors(theme::kStartColor, theme::kStartHoverColor);
    status_strip_->set_running(false);
    _log_message(kStoppedLog, "info");
    if (on_stop_callback_) on_stop_callback_();
  }
}

void MainWindow::_browse_folder() {
  // The chooser opens at watched_folder_, the last folder chosen or submitted with Start. An empty
  // answer leaves the field, the log and the callback untouched.
  const std::string folder = folder_chooser_(kChooserTitle, watched_folder_);
  if (folder.empty()) return;
  watched_folder_ = folder;
  folder_entry_->setText(qs(folder));
  _log_message(kSelectedFolder + folder, "info");
  // Called whether or not processing is on; this is the only notice of a new choice, since the
  // start callback is not run again here.
  if (on_folder_change_callback_) on_folder_change_callback_(folder);
}

void MainWindow::_clear_log() {
  // Clearing comes first, so the note that the log was cleared survives as its first line.
  log_view_->clear();
  status_strip_->reset_file_count();
  _log_message(kLogCleared, "info");
}

// Makes a new dialog on each call and returns while it is still open, because show() does not
// block as exec() would. The dialog deletes itself on closing, so the returned pointer is good
// only until then.
SettingsWindow* MainWindow::_open_settings() {
  auto* dialog = new SettingsWindow(this);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  dialog->setFocus(Qt::OtherFocusReason);
  return dialog;
}

AboutWindow* MainWindow::_open_about() {
  auto* dialog = new AboutWindow(this, channel_link());
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  dialog->setFocus(Qt::OtherFocusReason);
  return dialog;
}

HistoryWindow* MainWindow::_open_history() {
  if (!history_window_) {
    HistorySource source = history_source_;
    source.activity = history_activity_;
    history_window_ = new HistoryWindow(source, this);
  }
  if (history_window_->isMinimized()) history_window_->showNormal();
  history_window_->show();
  history_window_->raise();
  history_window_->activateWindow();
  return history_window_;
}

void MainWindow::show_history_entry(const std::string& id) { _open_history()->show_entry(id); }

// Clears the flag before calling the stop callback, so a repeated close request does not stop
// monitoring twice.
void MainWindow::on_closing() {
  if (is_processing_) {
    is_processing_ = false;
    if (on_stop_callback_) on_stop_callback_();
  }
  ++loop_end_count_;
  // A request handled before the loop runs would be lost by quit(): keep it for mainloop().
  if (loop_) {
    loop_->quit();
  } else {
    // For example, a close before mainloop() sets this flag; the first mainloop() clears it and
    // returns at once, and a second one would block as usual.
    close_pending_ = true;
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The window outlives its event loop; the controller cleans up after mainloop returns.
  event->ignore();
  on_closing();
}

void MainWindow::_startup_focus() {
  try {
    deiconify();
    lift();
    focus_force();
  } catch (const std::exception& e) {
    std::cout << kStartupFocusError << e.what() << std::endl;
  }
  // Outside the try block, so it is attempted even when a step above has thrown. It comes after
  // deiconify() because the window should be visible before it is brought to the foreground.
  platform::set_foreground_window(static_cast<std::uintptr_t>(winId()));
}

void MainWindow::after(int delay_ms, std::function<void()> action) {
  // With the window as context object, Qt drops the action if the window is destroyed before the
  // delay ends.
  QTimer::singleShot(delay_ms, this, std::move(action));
}

void MainWindow::mainloop() {
  // Reads and clears the flag in one step, so one early close cancels one run.
  if (std::exchange(close_pending_, false)) return;
  QEventLoop loop;
  // The loop lives on this stack frame. loop_ is set only around exec(), so on_closing() can tell
  // whether a loop is there to quit and never follows a pointer to a finished one.
  loop_ = &loop;
  loop.exec();
  loop_ = nullptr;
}

// Also brings back a window hidden by withdraw().
void MainWindow::deiconify() {
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
}

void MainWindow::lift() { raise(); }

// Only a request: the window system may refuse to activate the window while another application is
// in front.
void MainWindow::focus_force() { activateWindow(); }

void MainWindow::withdraw() { hide(); }

}  // namespace tessaweave
