#pragma once
// Small builders the window and its parts share: a label in the theme's font, a frame
// with an object name (the key of its style-sheet rule) and a holder that pads a widget.
// UI thread only.
#include <QString>
#include <string>

class QFrame;
class QLabel;
class QWidget;

namespace tessaweave {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// A label in the theme's font at `pixel_size`; `name` (may be null) becomes its object name.
QLabel* make_label(const QString& text, int pixel_size, bool bold, const char* name, QWidget* parent);

QFrame* make_frame(const char* name, QWidget* parent);

// A transparent holder that keeps `child` at a distance from its neighbours: the outer
// padding of a widget with a background of its own. The holder takes `child`'s parent.
QWidget* padded(QWidget* child, int left, int top, int right, int bottom);

}  // namespace tessaweave
