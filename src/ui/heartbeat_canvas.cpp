#include "ui/heartbeat_canvas.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/theme.h"

namespace tessaweave {

namespace {
const QColor kBackground("#1a1a2e");
const QColor kGridColor("#333333");
const QColor kBrightLine("#00ff00");
const QColor kDimLine("#00aa00");
const QColor kMarkColor("#FFD700");
constexpr double kLineWidth = 2.5;
constexpr int kMarkPixelSize = 40;

// A quadratic B-spline through the points: the curve passes through the midpoints of
// neighbouring points with the points themselves as control points, which rounds the
// jumps of the trace without overshooting them.
QPainterPath smooth_path(const std::vector<HeartbeatPoint>& points) {
  QPainterPath path;
  const auto n = points.size();
  path.moveTo(points[0].x, points[0].y);
  if (n == 2) {
    path.lineTo(points[1].x, points[1].y);
    return path;
  }
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const QPointF control(points[i].x, points[i].y);
    const bool last = i + 2 == n;
    const QPointF end = last ? QPointF(points[i + 1].x, points[i + 1].y)
                             : QPointF((points[i].x + points[i + 1].x) / 2,
                                       (points[i].y + points[i + 1].y) / 2);
    path.quadTo(control, end);
  }
  return path;
}
}  // namespace

void paint_heartbeat(QPainter& painter, const HeartbeatPicture& picture, const QSize& area) {
  painter.fillRect(QRect(QPoint(0, 0), area), kBackground);

  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(kGridColor, 1));
  for (const auto& line : picture.vertical_grid) painter.drawLine(QLineF(line.x1, line.y1, line.x2, line.y2));
  for (const auto& line : picture.horizontal_grid) painter.drawLine(QLineF(line.x1, line.y1, line.x2, line.y2));

  if (picture.trace.size() >= 2) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(picture.bright ? kBrightLine : kDimLine, kLineWidth);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(smooth_path(picture.trace));
  }

  if (picture.finished_mark) {
    const auto& mark = *picture.finished_mark;
    painter.setFont(theme::font(kMarkPixelSize, false, QStringLiteral("Arial")));
    painter.setPen(kMarkColor);
    const QString text = QString::fromStdString(mark.text);
    const QRectF box(mark.x - 100, mark.y - 50, 200, 100);
    painter.drawText(box, Qt::AlignCenter, text);
  }
}

HeartbeatCanvas::HeartbeatCanvas(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("heartbeat_canvas"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kHeartbeatDefaultHeight);
}

QSize HeartbeatCanvas::reported_size() const { return laid_out_ ? size() : QSize(1, 1); }

void HeartbeatCanvas::set_picture(HeartbeatPicture picture) {
  picture_ = std::move(picture);
  update();
}

void HeartbeatCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint_heartbeat(painter, picture_, size());
}

void HeartbeatCanvas::showEvent(QShowEvent* event) {
  laid_out_ = true;
  QWidget::showEvent(event);
}

}  // namespace tessaweave
