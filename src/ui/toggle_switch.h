#pragma once
// An on/off switch with a text to its right: a rounded track with a round knob that
// sits left when off and right when on. Checkable; clicking it or Space toggles it; the
// focus ring goes round it while the keyboard gave it the focus. UI thread only.
#include <QAbstractButton>

namespace tessaweave {

class ToggleSwitch final : public QAbstractButton {
  Q_OBJECT
 public:
  explicit ToggleSwitch(const QString& text, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool focus_from_pointer_ = false;
};

}  // namespace tessaweave
