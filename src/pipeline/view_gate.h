#pragma once
// The view and the printed output as the pipeline's workers reach them, shared by the
// intake and every edit job so that one close() silences them all.
#include <mutex>
#include <ostream>
#include <string>

#include "base/display_text.h"
#include "pipeline/pipeline_view.h"

namespace tessaweave {

// Open until close(), after which every report and printed line is dropped. Reports are
// made under the gate's lock, so once close() returns no report is in progress and the
// view may be destroyed.
class ViewGate {
 public:
  ViewGate(PipelineView* view, std::ostream* out) : view_(view), out_(out) {}

  template <typename F>
  void report(F&& f) {
    std::lock_guard lock(mutex_);
    if (view_) f(*view_);
  }
  // Runs f() under the gate's lock while it is open; false once it is closed.
  template <typename F>
  bool run(F&& f) {
    std::lock_guard lock(mutex_);
    if (!view_) return false;
    f();
    return true;
  }
  // Control characters of `line` are escaped: it may carry outside text to a terminal.
  void print(const std::string& line) {
    const std::string shown = escape_control_characters(line) + "\n";
    std::lock_guard lock(mutex_);
    if (!view_ || !out_) return;
    *out_ << shown << std::flush;
  }
  void close() {
    std::lock_guard lock(mutex_);
    view_ = nullptr;
    out_ = nullptr;
  }

 private:
  std::mutex mutex_;
  PipelineView* view_;
  std::ostream* out_;
};

}  // namespace tessaweave
