/*
 * Creates labels, frames and padding holders that Qt's parent-child tree owns, so callers need not
 * delete what they get as long as a parent was given.
 */
#include "ui/widget_builders.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/theme.h"

namespace tessaweave {

QLabel* make_label(const QString& text, int pixel_size, bool bold, const char* name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(theme::font(pixel_size, bold));
  if (name) label->setObjectName(QString::fromLatin1(name));
  return label;
}

QFrame* make_frame(const char* name, QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QString::fromLatin1(name));
  return frame;
}

// Adding `child` to the layout moves it under the holder, so its old parent is read first. The
// caller must place the returned holder in its own layout, not `child`.
QWidget* padded(QWidget* child, int left, int top, int right, int bottom) {
  auto* holder = new QWidget(child->parentWidget());
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(left, top, right, bottom);
  layout->setSpacing(0);
  layout->addWidget(child);
  return holder;
}

}  // namespace tessaweave
