/*
 * Shows two framed thumbnails side by side, each driven by its own calls: show_preview and
 * show_preview_error change the left one, show_processing, show_failure and show_result the right
 * one. In each frame a title stands on top, a stretching label in the middle shows either a pixmap
 * or a text, and a caption joins at the bottom with the first image. The two sides share no state,
 * so a new preview leaves the right side as it was until one of its own calls comes.
 */
#include "ui/thumbnail_pair.h"

#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "ui/theme.h"
#include "ui/widget_builders.h"

namespace tessaweave {

namespace {

constexpr const char* kPreviewTitle = "📷 Original";
constexpr const char* kPreviewEmpty = "🖼️\nNo Image Yet";
constexpr const char* kProcessedTitle = "✨ Enhanced";
constexpr const char* kProcessingText = "⏳\nProcessing...";
constexpr const char* kPreviewErrorText = "🚫\nPreview\nError";
constexpr const char* kTimeoutText = "⏱️\nTimeout";
constexpr const char* kNoConnectionText = "🔌\nNo Connection";
constexpr const char* kErrorText = "❌\nError";
constexpr const char* kEnhancedName = "✨ Enhanced";

}  // namespace

ThumbnailPair::ThumbnailPair(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("images_container"));
  auto* images = new QGridLayout(this);
  images->setContentsMargins(20, 10, 20, 10);
  images->setSpacing(10);

  preview_frame_ = _make_thumbnail_frame("preview_frame", theme::kPreviewFrameColor, theme::kPreviewBorderColor);
  auto* preview_title = make_label(QString::fromUtf8(kPreviewTitle), 10, true, "preview_title", preview_frame_);
  preview_title->setStyleSheet(theme::text_color_style(theme::kPreviewTitleColor));
  preview_title->setAlignment(Qt::AlignCenter);
  preview_frame_->layout()->addWidget(preview_title);
  preview_label_ = make_label(QString::fromUtf8(kPreviewEmpty), 10, false, "preview_label", preview_frame_);
  preview_label_->setStyleSheet(theme::text_color_style(theme::kMutedTextColor));
  preview_label_->setAlignment(Qt::AlignCenter);
  // The cast is needed because QLayout's own addWidget takes no stretch factor. It is valid
  // because _make_thumbnail_frame gives the frame a QVBoxLayout. Stretch 1 hands this label the
  // height that the title and the later caption leave.
  static_cast<QVBoxLayout*>(preview_frame_->layout())->addWidget(preview_label_, 1);
  images->addWidget(preview_frame_, 0, 0);

  processed_frame_ =
      _make_thumbnail_frame("processed_frame", theme::kProcessedFrameColor, theme::kProcessedBorderColor);
  auto* processed_title = make_label(QString::fromUtf8(kProcessedTitle), 10, true, "processed_title", processed_frame_);
  processed_title->setStyleSheet(theme::text_color_style(theme::kProcessedTitleColor));
  processed_title->setAlignment(Qt::AlignCenter);
  processed_frame_->layout()->addWidget(processed_title);
  processed_label_ = make_label(QString::fromUtf8(kProcessingText), 10, false, "processed_label", processed_frame_);
  processed_label_->setStyleSheet(theme::text_color_style(theme::kMutedTextColor));
  processed_label_->setAlignment(Qt::AlignCenter);
  static_cast<QVBoxLayout*>(processed_frame_->layout())->addWidget(processed_label_, 1);
  images->addWidget(processed_frame_, 0, 1);
}

// Returns an empty frame, owned by this widget, for the constructor to fill. make_frame sets the
// object name first, since the style rule is built from it and matches only that name. The side
// margins of 2 equal the border's width, so the content stays off the border; the bottom margin is
// 0 because the captions bring 5 pixels of their own.
QFrame* ThumbnailPair::_make_thumbnail_frame(const char* name, const char* background, const char* border) {
  auto* frame = make_frame(name, this);
  frame->setFixedSize(140, 140);
  frame->setStyleSheet(theme::bordered_frame_style(frame->objectName(), background, border, 10));
  auto* box = new QVBoxLayout(frame);
  box->setContentsMargins(2, 5, 2, 0);
  box->setSpacing(0);
  return frame;
}

void ThumbnailPair::show_preview(const QImage& thumbnail, const QString& name) {
  preview_label_->setPixmap(QPixmap::fromImage(thumbnail));
  // QImage shares its pixels between copies, so keeping the thumbnail for current_preview_image
  // does not duplicate them.
  current_preview_image_ = thumbnail;
  // The caption is made once and reused, so later previews only change its text. Being added last,
  // it lands below the stretching label; creating it anew each time would stack captions in the
  // frame.
  if (!preview_name_label_) {
    preview_name_label_ = make_label(name, 8, false, "preview_name_label", preview_frame_);
    preview_name_label_->setStyleSheet(theme::text_color_style(theme::kPreviewNameColor));
    preview_name_label_->setAlignment(Qt::AlignCenter);
    preview_name_label_->setContentsMargins(0, 0, 0, 5);
    preview_frame_->layout()->addWidget(preview_name_label_);
  } else {
    preview_name_label_->setText(name);
  }
}

// Dropping the stored image keeps current_preview_image null while the error text stands in its
// place.
void ThumbnailPair::show_preview_error() {
  preview_label_->clear();
  preview_label_->setText(QString::fromUtf8(kPreviewErrorText));
  current_preview_image_ = QImage();
}

void ThumbnailPair::show_processing() { _set_processed_text(QString::fromUtf8(kProcessingText)); }

// The generic error text is the starting value, so a failure other than the two tested below,
// including one added to JobFailure later, still shows something.
void ThumbnailPair::show_failure(JobFailure failure) {
  const char* text = kErrorText;
  if (failure == JobFailure::timeout) text = kTimeoutText;
  if (failure == JobFailure::no_connection) text = kNoConnectionText;
  _set_processed_text(QString::fromUtf8(text));
}

void ThumbnailPair::show_result(const QImage& thumbnail) {
  processed_label_->setPixmap(QPixmap::fromImage(thumbnail));
  current_processed_image_ = thumbnail;
  // Unlike the preview's caption, this one has a fixed text, so later results have nothing to
  // update and there is no else branch.
  if (!processed_name_label_) {
    processed_name_label_ =
        make_label(QString::fromUtf8(kEnhancedName), 8, false, "processed_name_label", processed_frame_);
    processed_name_label_->setStyleSheet(theme::text_color_style(theme::kProcessedTitleColor));
    processed_name_label_->setAlignment(Qt::AlignCenter);
    processed_name_label_->setContentsMargins(0, 0, 0, 5);
    processed_frame_->layout()->addWidget(processed_name_label_);
  }
}

void ThumbnailPair::_set_processed_text(const QString& text) {
  processed_label_->clear();
  processed_label_->setText(text);
}

}  // namespace tessaweave
