#pragma once
// What the new-image intake and the edit job report to the window. Reports only: what a
// job needs to know (the access code, say) comes with its settings.
//
// The pipeline knows no Qt. MainWindow implements this interface by posting each call
// to the UI thread (never waiting); tests implement it by recording. Every method may
// be called from any thread, and the reports of one thread are applied in the order
// in which they were made.
#include <string>

#include "image/rgba_image.h"
#include "pipeline/file_activity.h"

namespace tessaweave {

class PipelineView {
 public:
  virtual ~PipelineView() = default;

  // _log_message: a line in the window's log view; level is "info", "success",
  // "warning" or "error".
  virtual void report_log(const std::string& message, const std::string& level) = 0;
  // file_count += 1, then _update_file_count.
  virtual void count_new_file() = 0;
  // _update_progress with a percentage.
  virtual void report_progress(double percent) = 0;

  // preview_label shows the thumbnail (100 x 100) and no text; current_preview_image
  // keeps it; preview_name_label (created on first use) shows name_text.
  virtual void show_preview(const RgbaImage& thumbnail, const std::string& name_text) = 0;
  // preview_label shows "🚫\nPreview\nError" and no image; current_preview_image is cleared.
  virtual void show_preview_error() = 0;

  // processed_label shows "⏳\nProcessing..." and no image.
  virtual void show_processing() = 0;
  // processed_label shows the failure's text and no image.
  virtual void show_failure(JobFailure failure) = 0;
  // update_ui, applied as one unit: processed_label shows the thumbnail, current_processed_image
  // keeps it, processed_name_label "✨ Enhanced" is created on first use, then
  // "✅ Image enhanced successfully!" is logged at success and progress 100 reported.
  virtual void show_result(const RgbaImage& thumbnail) = 0;

  // Where a file stands now (file_activity.h). Nothing of the main window changes with it.
  virtual void report_activity(const FileActivity& activity) { (void)activity; }
};

}  // namespace tessaweave
