#include "ui/heartbeat.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaweave {

namespace {
constexpr const char* kFinishedMark = "🎨";
constexpr int kGridSpacingX = 50;
constexpr int kGridSpacingY = 14;
constexpr double kFinishedMarkInset = 80;
constexpr double kFinishedMarkY = 20;
// A curved segment is cut into as few straight pieces as keep the polyline within
// this distance of the curve.
constexpr double kCurveTolerance = 0.1;
constexpr int kMaxCurveSteps = 8;

double cross(const HeartbeatPoint& a, const HeartbeatPoint& b, const HeartbeatPoint& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Appends p, folding it into the last segment when the three points lie on one line
// and p continues in the same direction.
void append(std::vector<HeartbeatPoint>& out, const HeartbeatPoint& p) {
  const auto n = out.size();
  if (n >= 2) {
    const auto& a = out[n - 2];
    const auto& b = out[n - 1];
    const bool same_direction = (b.x - a.x) * (p.x - b.x) + (b.y - a.y) * (p.y - b.y) >= 0;
    if (same_direction && std::abs(cross(a, b, p)) < 1e-9) {
      out[n - 1] = p;
      return;
    }
  }
  out.push_back(p);
}
}  // namespace

std::vector<HeartbeatPoint> smooth_trace(const std::vector<HeartbeatPoint>& points) {
  std::vector<HeartbeatPoint> out;
  const auto n = points.size();
  if (n < 3) return points;
  out.reserve(n);
  out.push_back(points[0]);
  HeartbeatPoint start = points[0];
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const HeartbeatPoint& control = points[i];
    const HeartbeatPoint end =
        i + 2 == n ? points[i + 1]
                   : HeartbeatPoint{(points[i].x + points[i + 1].x) / 2, (points[i].y + points[i + 1].y) / 2};
    // The curve strays from its chord by at most a quarter of the control point's
    // distance from the chord's middle; n pieces cut that by n squared.
    const double stray = std::hypot(control.x - (start.x + end.x) / 2, control.y - (start.y + end.y) / 2) / 4;
    const int steps =
        stray <= kCurveTolerance ? 1 : std::min(kMaxCurveSteps, int(std::ceil(std::sqrt(stray / kCurveTolerance))));
    if (steps == 1) {
      append(out, end);
    } else {
      for (int step = 1; step <= steps; ++step) {
        const double t = static_cast<double>(step) / steps;
        const double a = (1 - t) * (1 - t), b = 2 * (1 - t) * t, c = t * t;
        append(out, {a * start.x + b * control.x + c * end.x, a * start.y + b * control.y + c * end.y});
      }
    }
    start = end;
  }
  return out;
}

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
