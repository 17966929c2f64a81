#pragma once
// The window's dark appearance: Fusion style, a dark palette and the style sheet of the
// widgets whose look no other rule gives (plain frames, buttons, entries, the progress
// bar, scroll bars), plus the font helper every window uses. UI thread only.
#include <QColor>
#include <QFont>
#include <QString>
#include <string>

class QApplication;
class QPainter;
class QRect;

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

// Colours of the window's own widgets as the dark appearance shows them (of a
// (light, dark) pair, the dark one). Names as Qt reads them: "#rrggbb" or a colour name.
inline constexpr const char* kAccentColor = "#00d4ff";  // heartbeat border, progress label and bar
inline constexpr const char* kHeartbeatGround = "#1a1a2e";
inline constexpr const char* kProgressTrackColor = "#333333";
inline constexpr const char* kMutedTextColor = "#888888";  // percentage, empty thumbnails, log time
inline constexpr const char* kPreviewFrameColor = "#2B2B2B";
inline constexpr const char* kPreviewBorderColor = "#404040";
inline constexpr const char* kPreviewTitleColor = "#CCCCCC";
inline constexpr const char* kPreviewNameColor = "#AAAAAA";
inline constexpr const char* kProcessedFrameColor = "#1B5E20";
inline constexpr const char* kProcessedBorderColor = "#2E7D32";
inline constexpr const char* kProcessedTitleColor = "#81C784";
inline constexpr const char* kStartColor = "green";
inline constexpr const char* kStartHoverColor = "darkgreen";
inline constexpr const char* kStopColor = "red";
inline constexpr const char* kStopHoverColor = "darkred";
inline constexpr const char* kCloseColor = "#FF6B6B";  // Cancel and Close
inline constexpr const char* kCloseHoverColor = "#C92A2A";
inline constexpr const char* kOpenColor = "#1565C0";
inline constexpr const char* kOpenHoverColor = "#0D47A1";
inline constexpr const char* kAboutTitleColor = "#81C784";
inline constexpr const char* kArabicTextColor = "#C8E6C9";
inline constexpr const char* kTelegramTitleColor = "#42A5F5";
inline constexpr const char* kLinkColor = "#64B5F6";

// The keyboard focus ring: a light outer ring that stands out from the dark frames around
// a control and a dark inner one that stands out from a light control, so that one of the
// two always differs from what it covers by at least 3:1.
inline constexpr const char* kFocusRingColor = "#ffffff";
inline constexpr const char* kFocusRingInnerColor = "#000000";
inline constexpr int kFocusRingWidth = 2;  // each of the two rings

inline constexpr int kFrameRadius = 6;    // frames without a radius of their own
inline constexpr int kButtonHeight = 28;  // the toolkit's button height, for buttons without one

// The colour of a log view line's level; any name but the four is white.
QColor log_level_color(const std::string& level);

// Style sheets, each for the one widget with object name `name` where it takes one.
QString text_color_style(const QString& color);
QString frame_style(const QString& name, const QString& background, int radius = kFrameRadius);
QString bordered_frame_style(const QString& name, const QString& background, const QString& border, int radius);
QString progress_bar_style(const QString& name, const QString& track, const QString& chunk);
QString scroll_area_style(const QString& name, const QString& background);
QString plain_background_style(const QString& name, const QString& background);
// A push button in `color` (the style's own when empty), `hover` under the mouse, and
// `height` pixels high when not 0.
QString button_style(const QString& color, const QString& hover, int height = 0);

// Draws the focus ring just inside `rect`, with corners of `radius`.
void paint_focus_ring(QPainter& painter, const QRect& rect, int radius = kFrameRadius);

// Switches the application to the dark appearance; nothing switches it back.
// Safe to call more than once.
void apply_dark_appearance(QApplication& app);

// The toolkit's default family at `pixel_size`, with emoji and Arabic fallbacks.
// `family` replaces the default family where a text names one ("Arial").
QFont font(int pixel_size, bool bold = false, const QString& family = {});

}  // namespace tessaweave::theme
