#pragma once
// An on/off switch with a text to its right: a rounded track with a round knob that
// sits left when off and right when on. Checkable; clicking it toggles it. UI thread only.
#include <QAbstractButton>

namespace tessaweave {

class ToggleSwitch final : public QAbstractButton {
  Q_OBJECT
 public:
  explicit ToggleSwitch(const QString& text, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tessaweave
