#pragma once
// The heartbeat canvas: shows the items of the latest repaint on a "#1a1a2e" background.
// It never redraws by itself: the window hands it a new picture on every repaint, and
// a change of size only shows the same items on a bigger or smaller background.
// UI thread only.
#include <QSize>
#include <QWidget>

#include "ui/heartbeat.h"

class QPainter;

namespace tessaweave {

// Paints `picture` with its origin at the painter's origin: background, grid, the trace
// as a smooth curve, then the finished mark. Used by the canvas and the benchmark.
void paint_heartbeat(QPainter& painter, const HeartbeatPicture& picture, const QSize& area);

class HeartbeatCanvas final : public QWidget {
  Q_OBJECT
 public:
  explicit HeartbeatCanvas(QWidget* parent = nullptr);

  // Width and height as the window reads them for a repaint: 1 x 1 until the canvas has
  // been laid out on screen, then its real size.
  QSize reported_size() const;
  // Deletes every item and shows the items of `picture` instead.
  void set_picture(HeartbeatPicture picture);
  const HeartbeatPicture& picture() const { return picture_; }

  QSize sizeHint() const override { return {kHeartbeatDefaultWidth, kHeartbeatDefaultHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  HeartbeatPicture picture_;
  bool laid_out_ = false;
};

}  // namespace tessaweave
