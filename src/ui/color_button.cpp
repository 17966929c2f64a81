#include "ui/color_button.h"

#include <QFocusEvent>
#include <QPainter>

#include "ui/theme.h"

namespace tessaweave {

ColorButton::ColorButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  setCursor(Qt::PointingHandCursor);
}

void ColorButton::set_colors(const QString& fg_color, const QString& hover_color) {
  fg_color_ = fg_color;
  hover_color_ = hover_color;
  _apply_style();
}

void ColorButton::set_fixed_size(QSize size) {
  fixed_size_ = size;
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedSize(size);
  _apply_style();
}

void ColorButton::focusInEvent(QFocusEvent* event) {
  focus_from_pointer_ = event->reason() == Qt::MouseFocusReason;
  QPushButton::focusInEvent(event);
}

void ColorButton::paintEvent(QPaintEvent* event) {
  QPushButton::paintEvent(event);
  if (!hasFocus() || focus_from_pointer_) return;
  QPainter painter(this);
  theme::paint_focus_ring(painter, rect());
}

QSize ColorButton::sizeHint() const { return fixed_size_.isValid() ? fixed_size_ : QPushButton::sizeHint(); }

QSize ColorButton::minimumSizeHint() const {
  return fixed_size_.isValid() ? fixed_size_ : QPushButton::minimumSizeHint();
}

// The application's style sheet gives every button a minimum height, which wins over
// setFixedSize: a height of the button's own goes into its own style sheet.
void ColorButton::_apply_style() {
  const int height = fixed_size_.isValid() ? fixed_size_.height() : 0;
  if (fg_color_.isEmpty() && height == 0) {
    setStyleSheet({});
    return;
  }
  setStyleSheet(theme::button_style(fg_color_, hover_color_.isEmpty() ? fg_color_ : hover_color_, height));
}

}  // namespace tessaweave
