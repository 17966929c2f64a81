/*
 * Checks the heartbeat animation as plain numbers, without opening a window, and the conversion of
 * RGBA buffers to QImage. The tests go up in layers: the wave function gives a height for one x
 * and phase, the picture builder collects grid lines, trace and finished mark for a canvas size,
 * and the smoothing turns the trace into the curve to be drawn. Heights grow downwards as on a
 * canvas, so a peak of the trace has a small y.
 */
#include "ui/heartbeat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ui/image_conversion.h"

namespace tessaweave {
namespace {

// An x and a phase with the height expected there, for a baseline at y = 35.
struct WaveCase {
  const char* what;
  int x;
  int phase;
  double y;
};

class HeartbeatWave : public ::testing::TestWithParam<WaveCase> {};

// The expected heights are rounded to two decimals, hence the tolerance of 0.005. The same point
// is also tried one and three cycles further on.
TEST_P(HeartbeatWave, GivesTheTracePoint) {
  const auto& c = GetParam();
  EXPECT_NEAR(heartbeat_wave_y(c.x, c.phase, 35), c.y, 0.005) << c.what;
  // The pattern repeats every 150 px.
  EXPECT_NEAR(heartbeat_wave_y(c.x + 150, c.phase, 35), c.y, 0.005) << c.what;
  EXPECT_NEAR(heartbeat_wave_y(c.x + 450, c.phase, 35), c.y, 0.005) << c.what;
}

// A phase step is worth 5 px, which explains the last three cases: 90 + 3 * 5 = 105 is the top of
// the T wave, 30 * 5 = 150 returns to the spike at 57, and 102 + 99 * 5 = 597 is 147 within its
// cycle, on the flat end.
INSTANTIATE_TEST_SUITE_P(EdgeValues, HeartbeatWave,
                         ::testing::Values(WaveCase{"baseline at the start", 0, 0, 35.0},
                                           WaveCase{"top of the P wave", 15, 0, 32.0}, WaveCase{"R spike", 57, 0, 7.06},
                                           WaveCase{"S dip", 67, 0, 44.99}, WaveCase{"top of the T wave", 105, 0, 23.0},
                                           WaveCase{"flat between S and T", 80, 0, 35.0},
                                           WaveCase{"T wave's top three steps on", 90, 3, 23.0},
                                           WaveCase{"phase 30 is a whole cycle", 57, 30, 7.06},
                                           WaveCase{"phase 99 moves 495 px", 102, 99, 35.0}));

// Walks one whole cycle and collects the x positions that leave the baseline, then compares them
// with the expected ranges, both ends included.
TEST(HeartbeatWaveShape, PiecesOccupyTheirCyclePositionsAndPeaksAreExtremes) {
  std::set<int> off_baseline;
  double lowest_y = 1e9, highest_y = -1e9;
  int top_x = -1, bottom_x = -1;
  for (int x = 0; x < 150; ++x) {
    const double y = heartbeat_wave_y(x, 0, 35);
    // The comparison is exact on purpose: flat pieces must give the baseline itself, with no
    // rounding residue.
    if (y != 35.0) off_baseline.insert(x);
    // The smallest y is the highest point on screen, so this finds the top of the R spike; the
    // strict comparison keeps the first x on a tie.
    if (y < lowest_y) lowest_y = y, top_x = x;
    if (y > highest_y) highest_y = y, bottom_x = x;
  }
  std::set<int> expected;
  for (auto [from, to] : {std::pair{8, 22}, {38, 47}, {48, 57}, {58, 67}, {91, 119}}) {
    for (int c = from; c <= to; ++c) expected.insert(c);
  }
  EXPECT_EQ(off_baseline, expected);
  EXPECT_EQ(top_x, 57);
  EXPECT_EQ(bottom_x, 67);
}

// What stands at x in some phase stood 5 px per step further right in phase 0: x = 7 in phase 10
// shows the point of x = 57. Steps of 7 px share no factor with the 150 px cycle, so the samples
// fall on different places in it.
TEST(HeartbeatWaveShape, EachPhaseStepMovesTheTraceFivePixelsLeft) {
  for (int phase = 1; phase < 100; ++phase) {
    for (int x = 0; x < 800; x += 7) {
      ASSERT_DOUBLE_EQ(heartbeat_wave_y(x, phase, 35), heartbeat_wave_y(x + 5 * phase, 0, 35))
          << "x " << x << " phase " << phase;
    }
  }
}

TEST(HeartbeatPictureItems, AnUnlaidCanvasIsDrawnAt800By70) {
  // A size of 1 by 1 counts as not laid out yet and is replaced by the default size.
  const auto picture = build_heartbeat_picture(1, 1, 0, false, std::nullopt);
  EXPECT_EQ(picture.width, 800);
  EXPECT_EQ(picture.height, 70);
  // Lines stand at multiples of 50 below the width, 0 to 750; there is none at 800 itself.
  // Likewise the horizontal ones, 14 px apart, stop at 56, short of 70.
  ASSERT_EQ(picture.vertical_grid.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(picture.vertical_grid[i].x1, 50.0 * i);
    EXPECT_EQ(picture.vertical_grid[i].x2, 50.0 * i);
    EXPECT_EQ(picture.vertical_grid[i].y1, 0.0);
    EXPECT_EQ(picture.vertical_grid[i].y2, 70.0);
  }
  ASSERT_EQ(picture.horizontal_grid.size(), 5u);
  const double ys[] = {0, 14, 28, 42, 56};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(picture.horizontal_grid[i].y1, ys[i]);
    EXPECT_EQ(picture.horizontal_grid[i].x2, 800.0);
  }
  // One trace point per pixel column, starting on the baseline at half the height.
  ASSERT_EQ(picture.trace.size(), 800u);
  EXPECT_EQ(picture.trace.front().y, 35.0);
  EXPECT_EQ(picture.trace[799].x, 799.0);
  EXPECT_FALSE(picture.bright);
  EXPECT_FALSE(picture.finished_mark);
}

TEST(HeartbeatPictureItems, WidthAndHeightFallBackEachOnTheirOwn) {
  const auto tall = build_heartbeat_picture(0, 100, 0, false, std::nullopt);
  EXPECT_EQ(tall.width, 800);
  EXPECT_EQ(tall.height, 100);
  EXPECT_EQ(tall.horizontal_grid.size(), 8u);  // 0, 14, ..., 98
  EXPECT_EQ(tall.trace.front().y, 50.0);

  // The other way round: a usable width is kept while the negative height becomes 70. Busy makes
  // the picture bright.
  const auto narrow = build_heartbeat_picture(101, -5, 0, true, std::nullopt);
  EXPECT_EQ(narrow.width, 101);
  EXPECT_EQ(narrow.height, 70);
  EXPECT_EQ(narrow.vertical_grid.size(), 3u);  // 0, 50, 100
  EXPECT_EQ(narrow.trace.size(), 101u);
  EXPECT_TRUE(narrow.bright);

  // A width of 2 is already taken as real, unlike 1. Half of 71 is 35.5, and the baseline is 35.
  const auto odd = build_heartbeat_picture(2, 71, 0, false, std::nullopt);
  EXPECT_EQ(odd.trace.size(), 2u);
  EXPECT_EQ(odd.trace.front().y, 35.0);  // baseline rounded down
}

TEST(HeartbeatSmoothing, AFlatTraceIsOneSegment) {
  const auto picture = build_heartbeat_picture(800, 70, 0, false, std::nullopt);
  std::vector<HeartbeatPoint> flat(800);
  for (int x = 0; x < 800; ++x) flat[x] = {double(x), 35.0};
  // 800 points at one height fold into a single segment, so just the two ends are left.
  const auto curve = smooth_trace(flat);
  ASSERT_EQ(curve.size(), 2u);
  EXPECT_EQ(curve[0].x, 0.0);
  EXPECT_EQ(curve[1].x, 799.0);
}

TEST(HeartbeatSmoothing, CurvePassesThroughMidpointsWithoutOvershooting) {
  const auto picture = build_heartbeat_picture(800, 70, 0, true, std::nullopt);
  const auto& trace = picture.trace;
  const auto curve = smooth_trace(trace);
  ASSERT_GE(curve.size(), 2u);
  EXPECT_LT(curve.size(), trace.size());  // straight runs are folded
  EXPECT_EQ(curve.front().x, 0.0);
  EXPECT_EQ(curve.front().y, trace.front().y);
  EXPECT_EQ(curve.back().x, 799.0);
  EXPECT_EQ(curve.back().y, trace.back().y);
  // The extremes of the raw trace bound the curve: smoothing may round a peak but not push beyond
  // it, and x must not run backwards.
  double top = 1e9, bottom = -1e9;
  for (const auto& p : trace) top = std::min(top, p.y), bottom = std::max(bottom, p.y);
  for (std::size_t i = 1; i < curve.size(); ++i) {
    EXPECT_GE(curve[i].x, curve[i - 1].x);
    EXPECT_GE(curve[i].y, top);
    EXPECT_LE(curve[i].y, bottom);
  }
  // Every midpoint of neighbours in the R spike lies on the curve.
  for (int x = 48; x < 57; ++x) {
    const double mx = x + 0.5, my = (trace[x].y + trace[x + 1].y) / 2;
    // Folding makes a point's index in the curve unpredictable, so each midpoint is searched for
    // by position.
    const bool found = std::any_of(curve.begin(), curve.end(), [&](const HeartbeatPoint& p) {
      return std::abs(p.x - mx) < 1e-9 && std::abs(p.y - my) < 1e-9;
    });
    EXPECT_TRUE(found) << "midpoint after x = " << x;
  }
}

// `bar` is the progress from 0 to 1, or nothing when there is no progress bar.
struct MarkCase {
  const char* what;
  bool busy;
  std::optional<double> bar;
  bool mark;
};

class HeartbeatFinishedMark : public ::testing::TestWithParam<MarkCase> {};

TEST_P(HeartbeatFinishedMark, StandsAtTheUpperRightOnlyWhenIdleAndFull) {
  const auto& c = GetParam();
  const auto picture = build_heartbeat_picture(900, 70, 0, c.busy, c.bar);
  ASSERT_EQ(picture.finished_mark.has_value(), c.mark) << c.what;
  if (c.mark) {
    // 80 px in from the right edge of the 900 px canvas.
    EXPECT_EQ(picture.finished_mark->x, 820.0);
    EXPECT_EQ(picture.finished_mark->y, 20.0);
    EXPECT_EQ(picture.finished_mark->text, "🎨");
  }
}

// The limit of 0.99 is itself enough, 0.989 is not, and being busy hides the mark even at a full
// bar.
INSTANTIATE_TEST_SUITE_P(Cases, HeartbeatFinishedMark,
                         ::testing::Values(MarkCase{"no progress bar yet", false, std::nullopt, false},
                                           MarkCase{"full bar", false, 1.0, true},
                                           MarkCase{"just enough", false, 0.99, true},
                                           MarkCase{"just short", false, 0.989, false},
                                           MarkCase{"busy with a full bar", true, 1.0, false}));

TEST(ImageConversion, CopiesRgbaPixelsRowByRow) {
  // Four bytes per pixel, the upper row first. The last pixel has four different values, so
  // swapped channels would show.
  RgbaImage image{2, 2, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40}};
  QImage converted = to_qimage(image);
  image.pixels.assign(16, 0);  // the QImage must own its copy
  ASSERT_FALSE(converted.isNull());
  ASSERT_EQ(converted.size(), QSize(2, 2));
  EXPECT_EQ(converted.format(), QImage::Format_RGBA8888);
  EXPECT_EQ(converted.pixelColor(0, 0), QColor(255, 0, 0, 255));
  EXPECT_EQ(converted.pixelColor(1, 0), QColor(0, 255, 0, 128));
  // The colour of a fully transparent pixel survives, which premultiplied storage would lose.
  EXPECT_EQ(converted.pixelColor(0, 1), QColor(0, 0, 255, 0));
  EXPECT_EQ(converted.pixelColor(1, 1), QColor(10, 20, 30, 40));
}

// The buffer must match the size exactly: 2 by 2 needs 16 bytes, so 15 and 17 are both refused.
// The last case would need 2^62 bytes, a product that 32-bit arithmetic cannot hold, so it must
// not pass for a match.
TEST(ImageConversion, RefusesEmptyOrShortBuffers) {
  EXPECT_TRUE(to_qimage(RgbaImage{}).isNull());
  EXPECT_TRUE(to_qimage(RgbaImage{2, 2, std::vector<std::uint8_t>(15)}).isNull());
  EXPECT_TRUE(to_qimage(RgbaImage{2, 2, std::vector<std::uint8_t>(17)}).isNull());
  EXPECT_TRUE(to_qimage(RgbaImage{-1, 4, {}}).isNull());
  EXPECT_TRUE(to_qimage(RgbaImage{1 << 30, 1 << 30, std::vector<std::uint8_t>(16)}).isNull());
}

}  // namespace
}  // namespace tessaweave
