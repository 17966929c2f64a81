#pragma once
// The heartbeat picture as plain data: the waveform and every item of one repaint of the
// canvas. Pure functions without Qt, so the drawing rules can be tested and measured on
// their own; HeartbeatCanvas paints what build_heartbeat_picture returns.
#include <optional>
#include <string>
#include <vector>

namespace tessaweave {

// The canvas size a repaint uses when the canvas has not been laid out yet.
inline constexpr int kHeartbeatDefaultWidth = 800;
inline constexpr int kHeartbeatDefaultHeight = 70;
// One heartbeat cycle in pixels, and how far one phase step moves the trace.
inline constexpr int kHeartbeatCycle = 150;
inline constexpr int kHeartbeatPhaseStep = 5;
inline constexpr int kHeartbeatPhaseCount = 100;

struct HeartbeatLine {
  double x1, y1, x2, y2;
};

struct HeartbeatPoint {
  double x, y;
};

struct HeartbeatText {
  double x, y;  // centre of the text
  std::string text;
};

// Everything one repaint draws; nothing carries over from one picture to the next.
struct HeartbeatPicture {
  int width = 0;
  int height = 0;
  std::vector<HeartbeatLine> vertical_grid;
  std::vector<HeartbeatLine> horizontal_grid;
  std::vector<HeartbeatPoint> trace;  // one point per pixel column, drawn as a smooth curve
  bool bright = false;                // busy: "#00ff00", otherwise "#00aa00"
  std::optional<HeartbeatText> finished_mark;
};

// The trace drawn as a smooth curve: a quadratic B-spline with the trace's points as
// control points, which passes through the first and last points and the midpoints of
// neighbours and rounds the jumps without overshooting them. Given as a polyline fine
// enough to draw; straight runs (the flat baseline) come out as single segments.
std::vector<HeartbeatPoint> smooth_trace(const std::vector<HeartbeatPoint>& points);

// y of the trace at pixel column x for the given phase and baseline (y grows downward).
double heartbeat_wave_y(int x, int phase, int baseline);

// The items of one repaint. A width or height of 1 or less counts as 800 or 70. The
// finished mark is drawn when not busy and `progress_value` (empty while the progress
// bar does not exist) is at least 0.99.
HeartbeatPicture build_heartbeat_picture(int width, int height, int phase, bool busy,
                                         std::optional<double> progress_value);

}  // namespace tessaweave
