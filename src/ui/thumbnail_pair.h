#pragma once
// The thumbnail pair: the new image's preview ("📷 Original") beside the edit's result
// ("✨ Enhanced"), each in a 140 x 140 frame whose label shows a thumbnail or a state
// text. The window builds the pair and keeps it hidden, yet it follows every report.
// UI thread only.
#include <QFrame>
#include <QImage>
#include <QString>

#include "pipeline/pipeline_view.h"

class QLabel;

namespace tessaweave {

class ThumbnailPair final : public QFrame {
  Q_OBJECT
 public:
  explicit ThumbnailPair(QWidget* parent = nullptr);

  // The preview's thumbnail, with `name` under it in a label made on the first preview.
  void show_preview(const QImage& thumbnail, const QString& name);
  // The error text instead of the preview's thumbnail; the name under it stays.
  void show_preview_error();
  void show_processing();
  // The failure's text ("⏱️ Timeout", "🔌 No Connection" or "❌ Error") instead of the result.
  void show_failure(JobFailure failure);
  // The result's thumbnail, with "✨ Enhanced" under it from the first result on.
  void show_result(const QImage& thumbnail);

  // The thumbnails shown now; null while a text is shown instead.
  const QImage& current_preview_image() const { return current_preview_image_; }
  const QImage& current_processed_image() const { return current_processed_image_; }

 private:
  QFrame* _make_thumbnail_frame(const char* name, const char* background, const char* border);
  void _set_processed_text(const QString& text);

  QImage current_preview_image_;
  QImage current_processed_image_;
  QFrame* preview_frame_ = nullptr;
  QLabel* preview_label_ = nullptr;
  QLabel* preview_name_label_ = nullptr;
  QFrame* processed_frame_ = nullptr;
  QLabel* processed_label_ = nullptr;
  QLabel* processed_name_label_ = nullptr;
};

}  // namespace tessaweave
