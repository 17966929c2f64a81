#include "ui/heartbeat.h"

#include <cmath>
#include <numbers>

namespace tessaweave {

namespace {
constexpr const char* kFinishedMark = "🎨";
constexpr int kGridSpacingX = 50;
constexpr int kGridSpacingY = 14;
constexpr double kFinishedMarkInset = 80;
constexpr double kFinishedMarkY = 20;
}  // namespace

double heartbeat_wave_y(int x, int phase, int baseline) {
  constexpr double pi = std::numbers::pi;
  const double b = baseline;
  // Both operands may be negative only through a caller's mistake; keep c in 0..149.
  int c = (x + kHeartbeatPhaseStep * phase) % kHeartbeatCycle;
  if (c < 0) c += kHeartbeatCycle;
  const double t = static_cast<double>(c) / kHeartbeatCycle;

  if (t > 0.05 && t < 0.15) {
    const double p = (t - 0.05) / 0.1;
    return b - 3 * std::sin(pi * p);
  }
  if (t > 0.25 && t < 0.45) {
    const double q = (t - 0.25) / 0.2;
    if (q < 0.33) return b + 8 * std::sin(1.5 * pi * q);
    if (q < 0.66) return b - 28 * std::sin(1.5 * pi * (q - 0.33));
    return b + 10 * std::sin(1.5 * pi * (q - 0.66));
  }
  if (t > 0.6 && t < 0.8) {
    const double w = (t - 0.6) / 0.2;
    return b - 12 * std::sin(pi * w);
  }
  return b;
}

HeartbeatPicture build_heartbeat_picture(int width, int height, int phase, bool busy,
                                         std::optional<double> progress_value) {
  HeartbeatPicture picture;
  const int w = width <= 1 ? kHeartbeatDefaultWidth : width;
  const int h = height <= 1 ? kHeartbeatDefaultHeight : height;
  picture.width = w;
  picture.height = h;

  picture.vertical_grid.reserve(w / kGridSpacingX + 1);
  for (int x = 0; x < w; x += kGridSpacingX) {
    picture.vertical_grid.push_back({double(x), 0.0, double(x), double(h)});
  }
  picture.horizontal_grid.reserve(h / kGridSpacingY + 1);
  for (int y = 0; y < h; y += kGridSpacingY) {
    picture.horizontal_grid.push_back({0.0, double(y), double(w), double(y)});
  }

  const int baseline = h / 2;
  picture.trace.reserve(w);
  for (int x = 0; x < w; ++x) {
    picture.trace.push_back({double(x), heartbeat_wave_y(x, phase, baseline)});
  }
  picture.bright = busy;

  if (!busy && progress_value && *progress_value >= 0.99) {
    picture.finished_mark = HeartbeatText{w - kFinishedMarkInset, kFinishedMarkY, kFinishedMark};
  }
  return picture;
}

}  // namespace tessaweave
