/*
 * Supplies the look of the application: one style sheet and palette for everything, and small
 * builders for widgets that differ. The builders only return text or a value; the caller puts it
 * on the widget, where a widget's own sheet takes precedence over the application's.
 * apply_dark_appearance installs the shared part. Names and colours go into the rules as given, so
 * they must be valid in a Qt style sheet.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>

#include <algorithm>

namespace tessaweave::theme {

namespace {

// Rules for widgets without a colour of their own. Widgets with their own look get
// an object-name rule from the window that builds them.
constexpr const char* kStyleSheet = R"(
QWidget { color: #dce4ee; }
QDialog { background-color: #242424; }
QFrame#tw_frame { background-color: #2b2b2b; border: none; border-radius: 6px; }
QFrame#tw_flat_frame { background-color: #2b2b2b; border: none; border-radius: 0px; }
QFrame#tw_inner_frame { background-color: #333333; border: none; border-radius: 6px; }
QFrame#tw_transparent { background: transparent; border: none; }
QLabel { background: transparent; color: #dce4ee; }
QPushButton {
  background-color: #1f538d; color: #dce4ee; border: none; border-radius: 6px;
  min-height: 28px; padding: 0px 10px;
}
QPushButton:hover { background-color: #14375e; }
QPushButton:pressed { padding-top: 1px; }
QPushButton:focus { outline: none; }
QLineEdit:focus { border: 2px solid #ffffff; }
QCheckBox { border: 2px solid transparent; border-radius: 4px; padding: 2px; }
QCheckBox:focus { border: 2px solid #ffffff; }
QLineEdit {
  background-color: #343638; color: #dce4ee; border: 2px solid #565b5e; border-radius: 6px;
  min-height: 24px; padding: 0px 6px; selection-background-color: #1f6aa5;
  lineedit-password-character: 42;
}
QTextEdit { background-color: #1d1e1e; color: #dce4ee; border: none; border-radius: 6px; }
QScrollArea { background: transparent; border: none; }
QScrollArea > QWidget > QWidget { background: transparent; }
QScrollBar:vertical { background: transparent; width: 14px; margin: 4px 2px 4px 2px; }
QScrollBar::handle:vertical { background: #6b6b6b; border-radius: 5px; min-height: 24px; }
QScrollBar::handle:vertical:hover { background: #7b7b7b; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
QToolTip { color: #dce4ee; background-color: #333333; border: 1px solid #565b5e; }
)";

}  // namespace

// The match is exact and case-sensitive, so "Error" comes out white just as an unknown level does.
QColor log_level_color(const std::string& level) {
  if (level == "success") return QColor("#4CAF50");
  if (level == "warning") return QColor("#FFC107");
  if (level == "error") return QColor("#F44336");
  return QColor("#FFFFFF");
}

// Has no selector, so it applies to the widget it is set on and to that widget's children.
QString text_color_style(const QString& color) { return QStringLiteral("color: %1;").arg(color); }

// The first arg call fills %1 and %2 in one pass, and the second puts the radius into %3, the
// lowest marker left. The name in the selector keeps the rule off other frames nested inside. For
// "api_frame", "#2b2b2b" and 6 the result is "QFrame#api_frame { background-color: #2b2b2b;
// border: none; border-radius: 6px; }".
QString frame_style(const QString& name, const QString& background, int radius) {
  return QStringLiteral("QFrame#%1 { background-color: %2; border: none; border-radius: %3px; }")
      .arg(name, background)
      .arg(radius);
}

QString bordered_frame_style(const QString& name, const QString& background, const QString& border, int radius) {
  return QStringLiteral("QFrame#%1 { background-color: %2; border: 2px solid %3; border-radius: %4px; }")
      .arg(name, background, border)
      .arg(radius);
}

// The filled part is a sub-control and needs a rule of its own; %1 stands in both rules and is
// filled in both at once. The radius of 4 is half the 8 pixel height that ProgressPanel gives its
// bar, which makes the ends round.
QString progress_bar_style(const QString& name, const QString& track, const QString& chunk) {
  return QStringLiteral(
             "QProgressBar#%1 { background-color: %2; border: none; border-radius: 4px; }"
             "QProgressBar#%1::chunk { background-color: %3; border-radius: 4px; }")
      .arg(name, track, chunk);
}

QString scroll_area_style(const QString& name, const QString& background) {
  return QStringLiteral("QScrollArea#%1 { background-color: %2; border-radius: %3px; }")
      .arg(name, background)
      .arg(kFrameRadius);
}

// A QWidget selector also matches subclasses, so the object name alone decides which widget gets
// the background.
QString plain_background_style(const QString& name, const QString& background) {
  return QStringLiteral("QWidget#%1 { background-color: %2; }").arg(name, background);
}

// The two parts are independent: with no colour and a height of 0 the result is empty and the
// application's button rules stay in force. The hover colour is used only together with a colour,
// so pass both or neither.
QString button_style(const QString& color, const QString& hover, int height) {
  QString style;
  // Equal minimum and maximum heights pin the button's content height, overriding the 28 pixel
  // minimum of the application's sheet.
  if (height > 0) style += QStringLiteral("QPushButton { min-height: %1px; max-height: %1px; }").arg(height);
  if (!color.isEmpty()) {
    style += QStringLiteral(
                 "QPushButton { background-color: %1; }"
                 "QPushButton:hover { background-color: %2; }")
                 .arg(color, hover);
  }
  return style;
}

// Saves and restores the painter, so the caller's pen, brush and render hints survive the call.
void paint_focus_ring(QPainter& painter, const QRect& rect, int radius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(Qt::NoBrush);
  const qreal w = kFocusRingWidth;
  // A pen is centred on its path: each ring's path lies half a width inside its band.
  const QRectF outer = QRectF(rect).adjusted(w / 2, w / 2, -w / 2, -w / 2);
  // Inset by a full ring width, so the two bands touch without overlapping. With a width of 2, the
  // outer path lies 1 pixel inside the rectangle and covers pixels 0 to 2, and the inner path lies
  // 3 inside and covers 2 to 4.
  const QRectF inner = outer.adjusted(w, w, -w, -w);
  painter.setPen(QPen(QColor(kFocusRingColor), w));
  painter.drawRoundedRect(outer, radius, radius);
  painter.setPen(QPen(QColor(kFocusRingInnerColor), w));
  // The inner corners shrink by the ring width to stay parallel to the outer ones, 6 becoming 4;
  // the floor of 0 serves radii smaller than the ring width.
  painter.drawRoundedRect(inner, std::max(0.0, radius - w), std::max(0.0, radius - w));
  painter.restore();
}

// Scales a percentage to 0 to 255, and the added 50 rounds to the nearest whole number: 62 gives
// 15860 / 100, which is 158. The level must lie between 0 and 100, or the result is no valid
// colour.
QColor gray(int level) {
  const int v = (level * 255 + 50) / 100;
  return QColor(v, v, v);
}

void apply_dark_appearance(QApplication& app) {
  // The application takes ownership of the style. It goes in first, so that the palette, font and
  // sheet set below apply on top of it.
  app.setStyle(QStyleFactory::create("Fusion"));
  QPalette palette;
  // These repeat colours of the style sheet, for whatever is drawn from the palette and not by a
  // rule. Change the two together; the base, for instance, is also the background of QLineEdit.
  const QColor window(kWindowColor), text(kTextColor), base("#343638");
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, QColor(kFrameColor));
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, QColor(kButtonColor));
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::Highlight, QColor("#1f6aa5"));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::PlaceholderText, gray(62));
  palette.setColor(QPalette::ToolTipBase, QColor(kInnerFrameColor));
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::Link, QColor("#64b5f6"));
  // Setting a role without a group, as above, covers the disabled group too, so these overrides
  // have to come after those lines.
  palette.setColor(QPalette::Disabled, QPalette::Text, gray(50));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, gray(50));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, gray(50));
  app.setPalette(palette);
  app.setFont(font(13));
  app.setStyleSheet(kStyleSheet);
}

// Qt takes each character from the first family in the list that has it, so the order decides how
// mixed text looks. The size is in pixels, to match the pixel sizes of the layouts and style
// sheets.
QFont font(int pixel_size, bool bold, const QString& family) {
  QFont f;
  QStringList families;
  // A named family goes to the front and the others stay behind it, so emoji and Arabic still find
  // a font.
  if (!family.isEmpty()) families << family;
  // The emoji font comes before the symbol-rich fallbacks so that "⚙️", "ℹ️" and "▶️"
  // are drawn in colour rather than as plain symbols.
  families << "Noto Sans"
           << "Noto Color Emoji"
           << "Noto Sans Arabic"
           << "DejaVu Sans";
  f.setFamilies(families);
  f.setPixelSize(pixel_size);
  f.setBold(bold);
  return f;
}

}  // namespace tessaweave::theme
