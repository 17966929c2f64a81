#include "ui/toggle_switch.h"

#include <QFocusEvent>
#include <QPainter>

#include "ui/theme.h"

namespace tessaweave {

namespace {
constexpr int kTrackWidth = 36;
constexpr int kTrackHeight = 18;
constexpr int kKnobMargin = 3;
constexpr int kTextGap = 10;
const QColor kTrackOff("#4a4d50");
const QColor kTrackOn("#1f6aa5");
const QColor kKnob("#d5d9de");
}  // namespace

ToggleSwitch::ToggleSwitch(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
}

// Must agree with paintEvent's geometry: track, gap and text, plus 2 pixels to spare. The height
// is at least 18 + 6 = 24 and grows with a larger font.
QSize ToggleSwitch::sizeHint() const {
  const QFontMetrics metrics(font());
  return {kTrackWidth + kTextGap + metrics.horizontalAdvance(text()) + 2,
          std::max(kTrackHeight + 6, metrics.height() + 4)};
}

void ToggleSwitch::focusInEvent(QFocusEvent* event) {
  focus_from_pointer_ = event->reason() == Qt::MouseFocusReason;
  QAbstractButton::focusInEvent(event);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track(0.5, (height() - kTrackHeight) / 2.0, kTrackWidth, kTrackHeight);
  painter.setPen(Qt::NoPen);
  painter.setBrush(isChecked() ? kTrackOn : kTrackOff);
  painter.drawRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);

  const double knob = kTrackHeight - 2 * kKnobMargin;
  const double knob_x = isChecked() ? track.right() - kKnobMargin - knob : track.left() + kKnobMargin;
  painter.setBrush(kKnob);
  painter.drawEllipse(QRectF(knob_x, track.top() + kKnobMargin, knob, knob));

  painter.setPen(palette().color(QPalette::WindowText));
  const QRect text_rect(kTrackWidth + kTextGap, 0, width() - kTrackWidth - kTextGap, height());
  painter.drawText(text_rect, Qt::AlignVCenter | Qt::AlignLeft, text());
  if (hasFocus() && !focus_from_pointer_) theme::paint_focus_ring(painter, rect(), 4);
}

}  // namespace tessaweave
