#pragma once
// The progress panel: the heartbeat canvas in its bordered box and, under it, the
// "Processing Progress:" bar with its percentage. A report above 0 and below 100 makes
// the panel busy: the trace turns bright and a chain of repaints moves it on by one
// phase every 50 ms. A report of 100 or more ends the chains and shows the finished
// mark; a report of 0 ends them and resets the phase. UI thread only.
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;

namespace tessaweave {

class HeartbeatCanvas;

class ProgressPanel final : public QWidget {
  Q_OBJECT
 public:
  // Runs an action on the UI thread after a delay in milliseconds.
  using Scheduler = std::function<void(int delay_ms, std::function<void()> action)>;

  explicit ProgressPanel(QWidget* parent = nullptr);

  // A progress report in percent; any value is shown as given, the bar clamps it.
  void set_progress(double percentage);

  // The bar's fill, 0 to 1.
  double progress_value() const;
  bool busy() const { return busy_; }
  int heartbeat_phase() const { return heartbeat_phase_; }
  // Heartbeat repaints scheduled and not yet run.
  int pending_repaints() const { return pending_repaints_; }

  // Where repaints are scheduled: a single-shot Qt timer unless a test puts its own in.
  void set_scheduler(Scheduler scheduler) { heartbeat_scheduler_ = std::move(scheduler); }

 private:
  void _draw_heartbeat_line(int phase);

  bool busy_ = false;
  int heartbeat_phase_ = 0;
  int pending_repaints_ = 0;
  Scheduler heartbeat_scheduler_;
  HeartbeatCanvas* heartbeat_canvas_ = nullptr;
  QProgressBar* progress_bar_ = nullptr;
  QLabel* progress_percent_label_ = nullptr;
};

}  // namespace tessaweave
