/*
 * Paints a ready-made heartbeat picture and holds the latest one for the widget. set_picture
 * stores the picture and requests a repaint, and paintEvent later hands it to paint_heartbeat,
 * which computes nothing about the waveform except its smoothing. Layers are drawn from back to
 * front, so the trace covers the grid and the finished mark covers both.
 */
#include "ui/heartbeat_canvas.h"

#include <QPainter>
#include <QVarLengthArray>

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

}  // namespace

void paint_heartbeat(QPainter& painter, const HeartbeatPicture& picture, const QSize& area) {
  painter.fillRect(QRect(QPoint(0, 0), area), kBackground);

  // Off for the grid so its 1 px lines stay sharp, and on again for the slanted trace.
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(kGridColor, 1));
  for (const auto& line : picture.vertical_grid) painter.drawLine(QLineF(line.x1, line.y1, line.x2, line.y2));
  for (const auto& line : picture.horizontal_grid) painter.drawLine(QLineF(line.x1, line.y1, line.x2, line.y2));

  if (picture.trace.size() >= 2) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Separate segments with square caps look the same as one polyline with round
    // joins at this width and cost a fraction: Qt strokes a long wide polyline as one
    // self-overlapping outline.
    QPen pen(picture.bright ? kBrightLine : kDimLine, kLineWidth);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    const auto curve = smooth_trace(picture.trace);
    QVarLengthArray<QLineF, 1024> segments;
    // Each pair of neighbouring points gives one segment, so n points give n - 1.
    for (std::size_t i = 1; i < curve.size(); ++i) {
      segments.append(QLineF(curve[i - 1].x, curve[i - 1].y, curve[i].x, curve[i].y));
    }
    painter.drawLines(segments.constData(), static_cast<int>(segments.size()));
  }

  if (picture.finished_mark) {
    const auto& mark = *picture.finished_mark;
    painter.setFont(theme::font(kMarkPixelSize, false, QStringLiteral("Arial")));
    painter.setPen(kMarkColor);
    const QString text = QString::fromStdString(mark.text);
    // A 200 x 100 box centred on the mark's point. At width 800 the mark is at (720, 20), so the
    // box starts at (620, -30).
    const QRectF box(mark.x - 100, mark.y - 50, 200, 100);
    painter.drawText(box, Qt::AlignCenter, text);
  }
}

HeartbeatCanvas::HeartbeatCanvas(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("heartbeat_canvas"));
  // Qt does not erase the widget before painting, so paint_heartbeat must fill the whole area
  // first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kHeartbeatDefaultHeight);
}

// The 1 x 1 answer makes build_heartbeat_picture use its default 800 x 70.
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
