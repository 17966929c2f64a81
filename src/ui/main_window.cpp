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
#include <QPixmap>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <exception>
#include <filesystem>
#include <iostream>

#include "core/env_settings.h"
#include "platform/foreground_window.h"
#include "ui/about_window.h"
#include "ui/color_button.h"
#include "ui/heartbeat_canvas.h"
#include "ui/image_conversion.h"
#include "ui/settings_window.h"
#include "ui/theme.h"

namespace tessaweave {

namespace {

// The window's texts.
constexpr const char* kTitleText = "🎨 Tessaweave";
constexpr const char* kSettingsText = "⚙️ Settings";
constexpr const char* kAboutText = "ℹ️ About";
constexpr const char* kPreviewTitle = "📷 Original";
constexpr const char* kPreviewEmpty = "🖼️\nNo Image Yet";
constexpr const char* kProcessedTitle = "✨ Enhanced";
constexpr const char* kProcessingText = "⏳\nProcessing...";
constexpr const char* kPreviewErrorText = "🚫\nPreview\nError";
constexpr const char* kTimeoutText = "⏱️\nTimeout";
constexpr const char* kNoConnectionText = "🔌\nNo Connection";
constexpr const char* kErrorText = "❌\nError";
constexpr const char* kEnhancedName = "✨ Enhanced";
constexpr const char* kFolderLabel = "Monitored Folder:";
constexpr const char* kFolderPlaceholder = "Select a folder to monitor";
constexpr const char* kBrowseText = "Browse";
constexpr const char* kStartText = "▶️ Start";
constexpr const char* kStopText = "⏸️ Stop";
constexpr const char* kClearText = "🗑️ Clear Log";
constexpr const char* kProgressText = "Processing Progress:";
constexpr const char* kLogHeader = "📋 File Log";
constexpr const char* kStoppedText = "⭕ Stopped";
constexpr const char* kRunningText = "🟢 Running";
constexpr const char* kHintText = "💡 قم بايقاف التطبيق عند عدم الاستخدام للتقليل من استخدام موارد الجهاز";
constexpr const char* kFileCountText = "File count: %1";
constexpr const char* kWelcomeText = "Welcome! Select a folder and start processing";
constexpr const char* kFolderMissing = "⚠️ Folder does not exist!";
constexpr const char* kStartedText = "▶️ Started processing: ";
constexpr const char* kStoppedLog = "⏸️ Processing stopped";
constexpr const char* kChooserTitle = "Select a folder to monitor";
constexpr const char* kSelectedFolder = "Selected folder: ";
constexpr const char* kLogCleared = "Log cleared";
constexpr const char* kEnhancedLog = "✅ Image enhanced successfully!";
constexpr const char* kStartupFocusError = "Startup focus error: ";

constexpr int kRepaintDelayMs = 50;
constexpr int kStartupFocusDelayMs = 100;
constexpr int kProgressSteps = 1000;

// Property of a log view character format that holds its tag name.
constexpr int kTagProperty = QTextFormat::UserProperty + 1;

QString qs(const std::string& text) { return QString::fromStdString(text); }

QLabel* make_label(const QString& text, int pixel_size, bool bold, const char* name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(theme::font(pixel_size, bold));
  if (name) label->setObjectName(QString::fromLatin1(name));
  return label;
}

QFrame* make_frame(const char* name, QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QString::fromLatin1(name));
  return frame;
}

// A transparent holder that keeps `child` at a distance from its neighbours: the outer
// padding of a widget with a background of its own.
QWidget* padded(QWidget* child, int left, int top, int right, int bottom) {
  auto* holder = new QWidget(child->parentWidget());
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(left, top, right, bottom);
  layout->setSpacing(0);
  layout->addWidget(child);
  return holder;
}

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
  heartbeat_scheduler_ = [this](int delay_ms, std::function<void()> action) {
    QTimer::singleShot(delay_ms, this, std::move(action));
  };
  folder_chooser_ = [this](const std::string& chooser_title, const std::string& start) {
    const QString chosen = QFileDialog::getExistingDirectory(this, qs(chooser_title), qs(start));
    return QDir::toNativeSeparators(chosen).toStdString();
  };

  _create_ui();
  after(kStartupFocusDelayMs, [this] { _startup_focus(); });
}

MainWindow::~MainWindow() = default;

// --- layout -------------------------------------------------------------------------

void MainWindow::_create_ui() {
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
  images_container_ = make_frame("images_container", control_frame_);
  auto* images = new QGridLayout(images_container_);
  images->setContentsMargins(20, 10, 20, 10);
  images->setSpacing(10);
  auto make_thumbnail_frame = [&](const char* name, const char* background, const char* border) {
    auto* frame = make_frame(name, images_container_);
    frame->setFixedSize(140, 140);
    frame->setStyleSheet(theme::bordered_frame_style(frame->objectName(), background, border, 10));
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(2, 5, 2, 0);
    box->setSpacing(0);
    return frame;
  };
  preview_frame_ = make_thumbnail_frame("preview_frame", theme::kPreviewFrameColor, theme::kPreviewBorderColor);
  auto* preview_title = make_label(QString::fromUtf8(kPreviewTitle), 10, true, "preview_title", preview_frame_);
  preview_title->setStyleSheet(theme::text_color_style(theme::kPreviewTitleColor));
  preview_title->setAlignment(Qt::AlignCenter);
  preview_frame_->layout()->addWidget(preview_title);
  preview_label_ = make_label(QString::fromUtf8(kPreviewEmpty), 10, false, "preview_label", preview_frame_);
  preview_label_->setStyleSheet(theme::text_color_style(theme::kMutedTextColor));
  preview_label_->setAlignment(Qt::AlignCenter);
  static_cast<QVBoxLayout*>(preview_frame_->layout())->addWidget(preview_label_, 1);
  images->addWidget(preview_frame_, 0, 0);

  processed_frame_ = make_thumbnail_frame("processed_frame", theme::kProcessedFrameColor, theme::kProcessedBorderColor);
  auto* processed_title = make_label(QString::fromUtf8(kProcessedTitle), 10, true, "processed_title", processed_frame_);
  processed_title->setStyleSheet(theme::text_color_style(theme::kProcessedTitleColor));
  processed_title->setAlignment(Qt::AlignCenter);
  processed_frame_->layout()->addWidget(processed_title);
  processed_label_ = make_label(QString::fromUtf8(kProcessingText), 10, false, "processed_label", processed_frame_);
  processed_label_->setStyleSheet(theme::text_color_style(theme::kMutedTextColor));
  processed_label_->setAlignment(Qt::AlignCenter);
  static_cast<QVBoxLayout*>(processed_frame_->layout())->addWidget(processed_label_, 1);
  images->addWidget(processed_frame_, 0, 1);
  control->addWidget(images_container_, 1, 2, 2, 1, Qt::AlignTop | Qt::AlignRight);
  images_container_->hide();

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
  display->setRowStretch(2, 1);

  auto* heartbeat_frame = make_frame("heartbeat_frame", display_frame);
  heartbeat_frame->setStyleSheet(
      theme::bordered_frame_style(heartbeat_frame->objectName(), theme::kHeartbeatGround, theme::kAccentColor, 10));
  auto* heartbeat = new QVBoxLayout(heartbeat_frame);
  heartbeat->setContentsMargins(10, 10, 10, 10);
  heartbeat_canvas_ = new HeartbeatCanvas(heartbeat_frame);
  heartbeat->addWidget(heartbeat_canvas_);
  display->addWidget(padded(heartbeat_frame, 10, 10, 10, 5), 0, 0);
  _draw_heartbeat_line(0);

  auto* progress_container = make_frame("progress_container", display_frame);
  auto* progress = new QVBoxLayout(progress_container);
  progress->setContentsMargins(15, 0, 15, 10);
  progress->setSpacing(0);
  auto* progress_label = make_label(QString::fromUtf8(kProgressText), 11, true, "progress_label", progress_container);
  progress_label->setStyleSheet(theme::text_color_style(theme::kAccentColor));
  progress->addWidget(progress_label, 0, Qt::AlignLeft);
  progress->addSpacing(5);
  progress_bar_ = new QProgressBar(progress_container);
  progress_bar_->setObjectName(QStringLiteral("progress_bar"));
  progress_bar_->setRange(0, kProgressSteps);
  progress_bar_->setValue(0);
  progress_bar_->setTextVisible(false);
  progress_bar_->setFixedHeight(8);
  progress_bar_->setStyleSheet(
      theme::progress_bar_style(progress_bar_->objectName(), theme::kProgressTrackColor, theme::kAccentColor));
  progress->addWidget(progress_bar_);
  progress_percent_label_ = make_label(QStringLiteral("0%"), 10, false, "progress_percent_label", progress_container);
  progress_percent_label_->setStyleSheet(theme::text_color_style(theme::kMutedTextColor));
  progress->addWidget(progress_percent_label_, 0, Qt::AlignRight);
  progress->addSpacing(5);
  display->addWidget(progress_container, 1, 0);

  log_header_ = make_label(QString::fromUtf8(kLogHeader), 16, true, "header", display_frame);
  log_header_->setContentsMargins(10, 10, 10, 5);
  display->addWidget(log_header_, 2, 0, Qt::AlignLeft);
  log_header_->hide();

  log_text_ = new QTextEdit(display_frame);
  log_text_->setObjectName(QStringLiteral("log_text"));
  log_text_->setReadOnly(true);
  log_text_->setLineWrapMode(QTextEdit::WidgetWidth);
  log_text_->setWordWrapMode(QTextOption::WordWrap);
  log_text_->setFont(theme::font(12));
  display->addWidget(log_text_, 3, 0);
  log_text_->hide();

  _log_message(kWelcomeText, "info");
}

void MainWindow::_create_status_bar() {
  auto* grid = static_cast<QGridLayout*>(layout());
  auto* status_frame = make_frame("status_frame", this);
  status_frame->setStyleSheet(theme::frame_style(status_frame->objectName(), theme::kFrameColor, 0));
  status_frame->setMinimumHeight(40);
  auto* status = new QHBoxLayout(status_frame);
  status->setContentsMargins(20, 10, 20, 10);
  status->setSpacing(0);
  status_label_ = make_label(QString::fromUtf8(kStoppedText), 12, false, "status_label", status_frame);
  status->addWidget(status_label_);
  status->addSpacing(30);
  auto* info_label = make_label(QString::fromUtf8(kHintText), 10, false, "info_label", status_frame);
  info_label->setStyleSheet(theme::text_color_style(theme::gray(60).name()));
  // An Arabic sentence: its paragraph runs right to left, so the bulb leads on the right.
  info_label->setLayoutDirection(Qt::RightToLeft);
  status->addWidget(info_label);
  status->addStretch(1);
  file_count_label_ = make_label(kFileCountText, 12, false, "file_count_label", status_frame);
  file_count_label_->setText(QString::fromLatin1(kFileCountText).arg(0));
  status->addWidget(file_count_label_);
  grid->addWidget(status_frame, 2, 0);
}

// --- any thread ---------------------------------------------------------------------

void MainWindow::post(std::function<void()> fn) {
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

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

void MainWindow::set_intake(Intake intake) {
  std::lock_guard lock(shared_mutex_);
  intake_ = std::move(intake);
}

void MainWindow::log_message(const std::string& message, const std::string& level) {
  post([this, message, level] { _log_message(message, level); });
}

void MainWindow::count_new_file() {
  post([this] {
    ++file_count_;
    _update_file_count();
  });
}

void MainWindow::update_progress(double percent) {
  post([this, percent] { _update_progress(percent); });
}

void MainWindow::show_preview(const RgbaImage& thumbnail, const std::string& name_text) {
  QImage image = to_qimage(thumbnail);
  const QString name = qs(name_text);
  post([this, image = std::move(image), name] {
    preview_label_->setPixmap(QPixmap::fromImage(image));
    current_preview_image_ = image;
    if (!preview_name_label_) {
      preview_name_label_ = make_label(name, 8, false, "preview_name_label", preview_frame_);
      preview_name_label_->setStyleSheet(theme::text_color_style(theme::kPreviewNameColor));
      preview_name_label_->setAlignment(Qt::AlignCenter);
      preview_name_label_->setContentsMargins(0, 0, 0, 5);
      preview_frame_->layout()->addWidget(preview_name_label_);
    } else {
      preview_name_label_->setText(name);
    }
  });
}

void MainWindow::show_preview_error() {
  post([this] {
    preview_label_->clear();
    preview_label_->setText(QString::fromUtf8(kPreviewErrorText));
    current_preview_image_ = QImage();
  });
}

void MainWindow::show_processing() {
  post([this] { _set_processed_text(QString::fromUtf8(kProcessingText)); });
}

void MainWindow::show_failure(JobFailure failure) {
  const char* text = kErrorText;
  if (failure == JobFailure::timeout) text = kTimeoutText;
  if (failure == JobFailure::no_connection) text = kNoConnectionText;
  post([this, text] { _set_processed_text(QString::fromUtf8(text)); });
}

void MainWindow::show_result(const RgbaImage& thumbnail) {
  QImage image = to_qimage(thumbnail);
  post([this, image = std::move(image)] {
    processed_label_->setPixmap(QPixmap::fromImage(image));
    current_processed_image_ = image;
    if (!processed_name_label_) {
      processed_name_label_ =
          make_label(QString::fromUtf8(kEnhancedName), 8, false, "processed_name_label", processed_frame_);
      processed_name_label_->setStyleSheet(theme::text_color_style(theme::kProcessedTitleColor));
      processed_name_label_->setAlignment(Qt::AlignCenter);
      processed_name_label_->setContentsMargins(0, 0, 0, 5);
      processed_frame_->layout()->addWidget(processed_name_label_);
    }
    _log_message(kEnhancedLog, "success");
    _update_progress(100);
  });
}

std::string MainWindow::current_api_key() const {
  std::lock_guard lock(shared_mutex_);
  return current_api_key_;
}

// --- UI thread ----------------------------------------------------------------------

void MainWindow::set_current_api_key(std::string code) {
  std::lock_guard lock(shared_mutex_);
  current_api_key_ = std::move(code);
}

void MainWindow::_set_processed_text(const QString& text) {
  processed_label_->clear();
  processed_label_->setText(text);
}

void MainWindow::_log_message(const std::string& message, const std::string& level) {
  QTextCursor cursor(log_text_->document());
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat timestamp;
  timestamp.setForeground(QColor(theme::kMutedTextColor));
  timestamp.setProperty(kTagProperty, QStringLiteral("timestamp"));
  cursor.insertText(QStringLiteral("[%1] ").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))), timestamp);
  QTextCharFormat text;
  text.setForeground(theme::log_level_color(level));
  text.setProperty(kTagProperty, qs(level));
  cursor.insertText(qs(message) + QLatin1Char('\n'), text);
  log_text_->verticalScrollBar()->setValue(log_text_->verticalScrollBar()->maximum());
}

void MainWindow::_update_file_count() {
  file_count_label_->setText(QString::fromLatin1(kFileCountText).arg(file_count_));
}

double MainWindow::progress_value() const {
  return progress_bar_ ? static_cast<double>(progress_bar_->value()) / kProgressSteps : 0.0;
}

void MainWindow::_update_progress(double percentage) {
  const double value = percentage / 100.0;
  const double shown = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
  progress_bar_->setValue(static_cast<int>(std::lround(shown * kProgressSteps)));
  progress_percent_label_->setText(QString::number(percentage, 'g', 15) + QLatin1Char('%'));
  if (percentage == 0) {
    busy_ = false;
    heartbeat_phase_ = 0;
    _draw_heartbeat_line(0);
  } else if (percentage >= 100) {
    busy_ = false;
    _draw_heartbeat_line(0);
  } else {
    busy_ = true;
    _draw_heartbeat_line(heartbeat_phase_);
  }
}

void MainWindow::_draw_heartbeat_line(int phase) {
  const QSize size = heartbeat_canvas_->reported_size();
  std::optional<double> bar;
  if (progress_bar_) bar = progress_value();
  heartbeat_canvas_->set_picture(build_heartbeat_picture(size.width(), size.height(), phase, busy_, bar));
  if (!busy_) return;
  // Every busy report starts a chain of its own; chains are never cancelled and share
  // the phase, and each ends at its first repaint that finds the display idle.
  heartbeat_phase_ = (heartbeat_phase_ + 1) % kHeartbeatPhaseCount;
  ++pending_repaints_;
  heartbeat_scheduler_(kRepaintDelayMs, [this] {
    --pending_repaints_;
    _draw_heartbeat_line(heartbeat_phase_);
  });
}

void MainWindow::_toggle_processing() {
  if (!is_processing_) {
    watched_folder_ = folder_entry_->text().toStdString();
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::path(watched_folder_), error)) {
      _log_message(kFolderMissing, "error");
      return;
    }
    is_processing_ = true;
    start_btn_->setText(QString::fromUtf8(kStopText));
    start_btn_->set_colors(theme::kStopColor, theme::kStopHoverColor);
    status_label_->setText(QString::fromUtf8(kRunningText));
    _log_message(kStartedText + watched_folder_, "success");
    if (on_start_callback_) on_start_callback_(watched_folder_);
  } else {
    is_processing_ = false;
    start_btn_->setText(QString::fromUtf8(kStartText));
    start_btn_->set_colors(theme::kStartColor, theme::kStartHoverColor);
    status_label_->setText(QString::fromUtf8(kStoppedText));
    _log_message(kStoppedLog, "info");
    if (on_stop_callback_) on_stop_callback_();
  }
}

void MainWindow::_browse_folder() {
  const std::string folder = folder_chooser_(kChooserTitle, watched_folder_);
  if (folder.empty()) return;
  watched_folder_ = folder;
  folder_entry_->setText(qs(folder));
  _log_message(kSelectedFolder + folder, "info");
  if (on_folder_change_callback_) on_folder_change_callback_(folder);
}

void MainWindow::_clear_log() {
  log_text_->clear();
  file_count_ = 0;
  _update_file_count();
  _log_message(kLogCleared, "info");
}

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

void MainWindow::on_closing() {
  if (is_processing_) {
    is_processing_ = false;
    if (on_stop_callback_) on_stop_callback_();
  }
  ++loop_end_count_;
  if (loop_) loop_->quit();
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
  platform::set_foreground_window(static_cast<std::uintptr_t>(winId()));
}

void MainWindow::after(int delay_ms, std::function<void()> action) {
  QTimer::singleShot(delay_ms, this, std::move(action));
}

void MainWindow::mainloop() {
  QEventLoop loop;
  loop_ = &loop;
  loop.exec();
  loop_ = nullptr;
}

void MainWindow::deiconify() {
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
}

void MainWindow::lift() { raise(); }

void MainWindow::focus_force() { activateWindow(); }

void MainWindow::withdraw() { hide(); }

}  // namespace tessaweave
