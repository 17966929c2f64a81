/*
 * Builds the panel and turns each progress report into a bar fill, a percentage text, a spoken
 * state and a heartbeat picture. set_progress updates the bar and busy_ first and then calls
 * _draw_heartbeat_line, which reads both. While busy_ holds, that method advances heartbeat_phase_
 * and hands itself to heartbeat_scheduler_ to run again, so the animation goes on without further
 * reports.
 */
#include "ui/progress_panel.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

#include "ui/heartbeat_canvas.h"
#include "ui/theme.h"
#include "ui/widget_builders.h"

namespace tessaweave {

namespace {

constexpr const char* kProgressText = "Processing Progress:";
// What a screen reader says of the two.
constexpr const char* kProgressName = "Processing progress";
constexpr const char* kHeartbeatName = "Heartbeat";
constexpr const char* kHeartbeatIdle = "Idle";
constexpr const char* kHeartbeatBusy = "Working on an image";
constexpr const char* kHeartbeatFinished = "Finished";

constexpr int kRepaintDelayMs = 50;
// The bar takes whole numbers, so its fill moves in steps of a tenth of a percent: 33.33 percent
// is step 333.
constexpr int kProgressSteps = 1000;

}  // namespace

ProgressPanel::ProgressPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("progress_panel"));
  // The timer has the panel as its context, so a repaint still waiting when the panel is destroyed
  // is dropped and the captured pointers are not used afterwards.
  heartbeat_scheduler_ = [this](int delay_ms, std::function<void()> action) {
    QTimer::singleShot(delay_ms, this, std::move(action));
  };
  auto* panel = new QVBoxLayout(this);
  panel->setContentsMargins(0, 0, 0, 0);
  panel->setSpacing(0);

  auto* heartbeat_frame = make_frame("heartbeat_frame", this);
  heartbeat_frame->setStyleSheet(
      theme::bordered_frame_style(heartbeat_frame->objectName(), theme::kHeartbeatGround, theme::kAccentColor, 10));
  auto* heartbeat = new QVBoxLayout(heartbeat_frame);
  heartbeat->setContentsMargins(10, 10, 10, 10);
  heartbeat_canvas_ = new HeartbeatCanvas(heartbeat_frame);
  heartbeat_canvas_->setAccessibleName(QString::fromUtf8(kHeartbeatName));
  heartbeat_canvas_->setAccessibleDescription(QString::fromUtf8(kHeartbeatIdle));
  heartbeat->addWidget(heartbeat_canvas_);
  panel->addWidget(padded(heartbeat_frame, 10, 10, 10, 5));
  // The first repaint comes before the bar exists, so it never shows the finished mark.
  _draw_heartbeat_line(0);

  auto* progress_container = make_frame("progress_container", this);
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
  progress_bar_->setAccessibleName(QString::fromUtf8(kProgressName));
  progress_bar_->setFixedHeight(8);
  progress_bar_->setStyleSheet(
      theme::progress_bar_style(progress_bar_->objectName(), theme::kProgressTrackColor, theme::kAccentColor));
  progress->addWidget(progress_bar_);
  progress_percent_label_ = make_label(QStringLiteral("0%"), 10, false, "progress_percent_label", progress_container);
  progress_percent_label_->setStyleSheet(theme::text_color_style(theme::kMutedTextColor));
  progress->addWidget(progress_percent_label_, 0, Qt::AlignRight);
  progress->addSpacing(5);
  panel->addWidget(progress_container);
}

// Reads the fill back from the bar, so the result is rounded to a thousandth. It is 0 until the
// constructor has made the bar.
double ProgressPanel::progress_value() const {
  return progress_bar_ ? static_cast<double>(progress_bar_->value()) / kProgressSteps : 0.0;
}

// For 45.67 the fill is 0.4567, the bar goes to step 457, progress_value returns 0.457 and the
// label reads "45.67%".
void ProgressPanel::set_progress(double percentage) {
  const double value = percentage / 100.0;
  // NaN has no place in the ordering std::clamp relies on, and lround has no defined result for
  // it, so a value that is not finite gives an empty bar.
  const double shown = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
  // The bar must be set before the repaints below, because the picture takes its fill from
  // progress_value.
  progress_bar_->setValue(static_cast<int>(std::lround(shown * kProgressSteps)));
  // The text uses the report itself, not the clamped fill, so 150 reads "150%" over a full bar.
  // The 'g' format drops trailing zeros: 50.0 reads "50%".
  progress_percent_label_->setText(QString::number(percentage, 'g', 15) + QLatin1Char('%'));
  // These tests split the reports just as the branches below do; change them together, or the
  // spoken state and the picture disagree.
  const char* state = percentage >= 100 ? kHeartbeatFinished : percentage == 0 ? kHeartbeatIdle : kHeartbeatBusy;
  if (heartbeat_canvas_->accessibleDescription() != QString::fromUtf8(state)) {
    heartbeat_canvas_->setAccessibleDescription(QString::fromUtf8(state));
  }
  if (percentage == 0) {
    busy_ = false;
    // Only a report of 0 rewinds the phase. After a report of 100 it stays, and a later busy
    // report goes on from there.
    heartbeat_phase_ = 0;
    _draw_heartbeat_line(0);
  } else if (percentage >= 100) {
    busy_ = false;
    _draw_heartbeat_line(0);
  } else {
    // This comes before the repaint because _draw_heartbeat_line schedules the next one only when
    // it finds busy_ set.
    busy_ = true;
    _draw_heartbeat_line(heartbeat_phase_);
  }
}

void ProgressPanel::_draw_heartbeat_line(int phase) {
  const QSize size = heartbeat_canvas_->reported_size();
  std::optional<double> bar;
  // An unset optional means that there is no bar yet, which differs from a bar standing at 0.
  if (progress_bar_) bar = progress_value();
  heartbeat_canvas_->set_picture(build_heartbeat_picture(size.width(), size.height(), phase, busy_, bar));
  if (!busy_) return;
  // Every busy report starts a chain of its own; chains are never cancelled and share
  // the phase, and each ends at its first repaint that finds the display idle.
  heartbeat_phase_ = (heartbeat_phase_ + 1) % kHeartbeatPhaseCount;
  // Raised once for each scheduled repaint and lowered first thing when it runs, before the redraw
  // can schedule another. One running chain thus keeps the count at 1 between repaints, and two
  // keep it at 2.
  ++pending_repaints_;
  heartbeat_scheduler_(kRepaintDelayMs, [this] {
    --pending_repaints_;
    _draw_heartbeat_line(heartbeat_phase_);
  });
}

}  // namespace tessaweave
