#include "ui/color_button.h"

#include "ui/theme.h"

namespace tessaweave {

ColorButton::ColorButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  setCursor(Qt::PointingHandCursor);
}

void ColorButton::set_colors(const QString& fg_color, const QString& hover_color) {
  fg_color_ = fg_color;
  hover_color_ = hover_color;
  if (fg_color.isEmpty()) {
    setStyleSheet({});
    return;
  }
  setStyleSheet(theme::button_style(fg_color, hover_color.isEmpty() ? fg_color : hover_color));
}

}  // namespace tessaweave
