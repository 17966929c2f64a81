#pragma once
// The window's dark appearance: Fusion style, a dark palette and the style sheet of the
// widgets whose look no other rule gives (plain frames, buttons, entries, the progress
// bar, scroll bars), plus the font helper every window uses. UI thread only.
#include <QColor>
#include <QFont>
#include <QString>

class QApplication;

namespace tessaweave::theme {

// X11-style grey levels ("gray50" and the like), which Qt's colour names lack.
QColor gray(int level);

// Colours of the default widgets in the dark appearance.
inline constexpr const char* kWindowColor = "#242424";
inline constexpr const char* kFrameColor = "#2b2b2b";
inline constexpr const char* kInnerFrameColor = "#333333";
inline constexpr const char* kTextColor = "#dce4ee";
inline constexpr const char* kButtonColor = "#1f538d";
inline constexpr const char* kButtonHoverColor = "#14375e";

// Switches the application to the dark appearance; nothing switches it back.
// Safe to call more than once.
void apply_dark_appearance(QApplication& app);

// The toolkit's default family at `pixel_size`, with emoji and Arabic fallbacks.
// `family` replaces the default family where a text names one ("Arial").
QFont font(int pixel_size, bool bold = false, const QString& family = {});

}  // namespace tessaweave::theme
