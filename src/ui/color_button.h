#pragma once
// A push button with a colour and a hover colour of its own, changeable at any time
// (the start/stop button switches between green and red). It shows the focus ring while
// it has the focus, unless a click gave it. UI thread only.
#include <QPushButton>
#include <QString>

namespace tessaweave {

class ColorButton final : public QPushButton {
  Q_OBJECT
 public:
  explicit ColorButton(const QString& text, QWidget* parent = nullptr);

  // Colours by name or "#rrggbb"; an empty colour keeps the default look.
  void set_colors(const QString& fg_color, const QString& hover_color);
  const QString& fg_color() const { return fg_color_; }
  const QString& hover_color() const { return hover_color_; }

  // Keeps the button at exactly this size, whatever its text and the style sheets say.
  void set_fixed_size(QSize size);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void _apply_style();

  QString fg_color_;
  QString hover_color_;
  QSize fixed_size_;                 // invalid: the style's own size
  bool focus_from_pointer_ = false;  // a click gave the focus: no ring
};

}  // namespace tessaweave
