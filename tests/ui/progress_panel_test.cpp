/*
 * Checks how progress reports drive the panel's percent label, its progress value and the
 * heartbeat picture. The fixture gives the panel a manual clock, so a queued repaint runs only
 * when a test advances it. A busy report such as 30 paints at once and queues a repaint 50 ms
 * later, which queues the next in turn; after a report of 0 or 100 the queued ones run out. The
 * last test keeps the default scheduler and waits in real time.
 */
#include "ui/progress_panel.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "ui/heartbeat_canvas.h"
#include "ui_test_support.h"

namespace tessaweave {
namespace {

class ProgressPanelTest : public ::testing::Test {
 protected:
  ProgressPanelTest() { panel_.set_scheduler(clock_.scheduler()); }

  QString percent_text() const { return panel_.findChild<QLabel*>(QStringLiteral("progress_percent_label"))->text(); }
  const HeartbeatCanvas& canvas() const {
    return *panel_.findChild<HeartbeatCanvas*>(QStringLiteral("heartbeat_canvas"));
  }

  // Declared before the panel because the installed scheduler holds this clock's address; members
  // are destroyed in reverse order, so the clock outlives the panel.
  test::ManualClock clock_;
  ProgressPanel panel_;
};

TEST_F(ProgressPanelTest, FirstRepaintIsDimAt800By70WithoutAFinishedMark) {
  const auto& picture = canvas().picture();
  EXPECT_EQ(picture.width, 800);
  EXPECT_EQ(picture.height, 70);
  EXPECT_EQ(picture.vertical_grid.size(), 16u);
  EXPECT_EQ(picture.horizontal_grid.size(), 5u);
  EXPECT_FALSE(picture.bright);
  EXPECT_FALSE(picture.finished_mark);
  EXPECT_EQ(panel_.heartbeat_phase(), 0);
  EXPECT_EQ(clock_.pending(), 0u);
}

TEST_F(ProgressPanelTest, AReportOf30DrawsTheBrightLineAndRepaintsEvery50Ms) {
  panel_.set_progress(30);
  EXPECT_EQ(percent_text(), "30%");
  EXPECT_DOUBLE_EQ(panel_.progress_value(), 0.3);
  EXPECT_TRUE(canvas().picture().bright);
  EXPECT_EQ(panel_.heartbeat_phase(), 1);
  EXPECT_EQ(clock_.pending(), 1u);
  // The repaint at phase 1 shows the trace moved 5 px to the left.
  clock_.advance(49);
  EXPECT_EQ(panel_.heartbeat_phase(), 1);
  clock_.advance(1);
  EXPECT_EQ(panel_.heartbeat_phase(), 2);
  // Phase 1 was painted before the counter rose to 2, so point 10 takes the wave at 10 + 5 * 1 =
  // 15.
  EXPECT_DOUBLE_EQ(canvas().picture().trace[10].y, heartbeat_wave_y(15, 0, 35));
  clock_.advance(500);
  // 500 ms holds ten more repaints, 2 + 10 = 12, each queuing one successor.
  EXPECT_EQ(panel_.heartbeat_phase(), 12);
  EXPECT_EQ(clock_.pending(), 1u);
}

TEST_F(ProgressPanelTest, Reports10And30Then100RunTwoChainsThatEndWithin50Ms) {
  panel_.set_progress(10);
  panel_.set_progress(30);
  EXPECT_EQ(panel_.heartbeat_phase(), 2);
  EXPECT_EQ(panel_.pending_repaints(), 2);
  for (int step = 1; step <= 3; ++step) {
    clock_.advance(50);
    // Both chains fire in every 50 ms step and each adds one to the shared phase: 4, 6, then 8.
    EXPECT_EQ(panel_.heartbeat_phase(), 2 + 2 * step);
  }
  panel_.set_progress(100);
  EXPECT_EQ(percent_text(), "100%");
  EXPECT_DOUBLE_EQ(panel_.progress_value(), 1.0);
  EXPECT_FALSE(canvas().picture().bright);
  ASSERT_TRUE(canvas().picture().finished_mark);
  EXPECT_EQ(canvas().picture().finished_mark->x, canvas().picture().width - 80);
  EXPECT_EQ(canvas().picture().finished_mark->y, 20);
  // The repaint at once is at phase 0; the stored phase is kept.
  EXPECT_EQ(canvas().picture().trace[57].y, heartbeat_wave_y(57, 0, 35));
  EXPECT_EQ(panel_.heartbeat_phase(), 8);

  clock_.advance(50);
  EXPECT_EQ(clock_.pending(), 0u);
  EXPECT_EQ(panel_.pending_repaints(), 0);
  EXPECT_EQ(panel_.heartbeat_phase(), 8);
  EXPECT_TRUE(canvas().picture().finished_mark);
  EXPECT_FALSE(canvas().picture().bright);
}

TEST_F(ProgressPanelTest, AReportOf0ResetsThePhaseAndDrawsNoMark) {
  panel_.set_progress(30);
  clock_.advance(200);
  // The report's own step plus four repaints in 200 ms give phase 5, so the reset has something to
  // clear.
  ASSERT_GT(panel_.heartbeat_phase(), 0);
  panel_.set_progress(0);
  EXPECT_EQ(percent_text(), "0%");
  EXPECT_DOUBLE_EQ(panel_.progress_value(), 0.0);
  EXPECT_EQ(panel_.heartbeat_phase(), 0);
  EXPECT_FALSE(canvas().picture().bright);
  EXPECT_FALSE(canvas().picture().finished_mark);
  // The repaint queued before the zero report still fires here; it must leave the phase at 0 and
  // queue nothing.
  clock_.advance(50);
  EXPECT_EQ(clock_.pending(), 0u);
  EXPECT_EQ(panel_.heartbeat_phase(), 0);
}

TEST_F(ProgressPanelTest, AReportOf150CountsAsFinished) {
  panel_.set_progress(150);
  // The label shows the reported number as given, while the progress value is capped at 1.0.
  EXPECT_EQ(percent_text(), "150%");
  EXPECT_DOUBLE_EQ(panel_.progress_value(), 1.0);
  EXPECT_FALSE(panel_.busy());
  EXPECT_TRUE(canvas().picture().finished_mark);
  EXPECT_EQ(clock_.pending(), 0u);
}

TEST_F(ProgressPanelTest, NegativeReportsAreBusyAndFractionsKeepTheirDecimals) {
  panel_.set_progress(-5);
  EXPECT_TRUE(panel_.busy());
  EXPECT_EQ(percent_text(), "-5%");
  EXPECT_DOUBLE_EQ(panel_.progress_value(), 0.0);
  panel_.set_progress(12.5);
  EXPECT_EQ(percent_text(), "12.5%");
}

TEST(ProgressPanelRealTimer, RepaintChainsRunOnQtTimersAndNoneIsLeftAfterFinishing) {
  ProgressPanel panel;
  panel.set_progress(10);
  EXPECT_TRUE(QTest::qWaitFor([&] { return panel.heartbeat_phase() >= 4; }, 5000));
  EXPECT_EQ(panel.pending_repaints(), 1);
  panel.set_progress(100);
  // Long enough for the one queued 50 ms repaint to fire and end its chain.
  QTest::qWait(120);
  EXPECT_EQ(panel.pending_repaints(), 0);
  const int phase = panel.heartbeat_phase();
  QTest::qWait(120);
  EXPECT_EQ(panel.heartbeat_phase(), phase);
}

}  // namespace
}  // namespace tessaweave
