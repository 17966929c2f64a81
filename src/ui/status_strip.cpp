/*
 * Shows a state text, a fixed hint and a file count in one row. The strip does not remember the
 * monitoring state: set_running and set_folder_gone write the same label, and the last call wins.
 * The count is kept in file_count_, and its label is rewritten after each change.
 */
#include "ui/status_strip.h"

#include <QHBoxLayout>
#include <QLabel>

#include "ui/theme.h"
#include "ui/widget_builders.h"

namespace tessaweave {

namespace {

constexpr const char* kStoppedText = "⭕ Stopped";
constexpr const char* kRunningText = "🟢 Running";
constexpr const char* kFolderGoneText = "🟡 Waiting for the folder";
constexpr const char* kHintText = "💡 قم بايقاف التطبيق عند عدم الاستخدام للتقليل من استخدام موارد الجهاز";
constexpr const char* kFileCountText = "File count: %1";

}  // namespace

StatusStrip::StatusStrip(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("status_frame"));
  setStyleSheet(theme::frame_style(objectName(), theme::kFrameColor, 0));
  setMinimumHeight(40);
  auto* status = new QHBoxLayout(this);
  status->setContentsMargins(20, 10, 20, 10);
  status->setSpacing(0);
  status_label_ = make_label(QString::fromUtf8(kStoppedText), 12, false, "status_label", this);
  status->addWidget(status_label_);
  status->addSpacing(30);
  auto* info_label = make_label(QString::fromUtf8(kHintText), 10, false, "info_label", this);
  // Level 60 comes out of theme::gray as 153, which is "#999999".
  info_label->setStyleSheet(theme::text_color_style(theme::gray(60).name()));
  // An Arabic sentence: its paragraph runs right to left, so the bulb leads on the right.
  info_label->setLayoutDirection(Qt::RightToLeft);
  status->addWidget(info_label);
  // The stretch takes up the spare width and so holds the file count at the right end.
  status->addStretch(1);
  file_count_label_ = make_label(kFileCountText, 12, false, "file_count_label", this);
  // Replaces the bare "%1" template the label was made with, so that a count of 0 shows from the
  // start.
  file_count_label_->setText(QString::fromLatin1(kFileCountText).arg(0));
  status->addWidget(file_count_label_);
}

void StatusStrip::set_running(bool running) {
  status_label_->setText(QString::fromUtf8(running ? kRunningText : kStoppedText));
}

// A false argument writes the running text without asking whether monitoring is on, so call this
// only between set_running(true) and set_running(false).
void StatusStrip::set_folder_gone(bool gone) {
  status_label_->setText(QString::fromUtf8(gone ? kFolderGoneText : kRunningText));
}

void StatusStrip::count_new_file() {
  ++file_count_;
  _update_file_count();
}

void StatusStrip::reset_file_count() {
  file_count_ = 0;
  _update_file_count();
}

void StatusStrip::_update_file_count() {
  file_count_label_->setText(QString::fromLatin1(kFileCountText).arg(file_count_));
}

}  // namespace tessaweave
