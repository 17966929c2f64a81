// The History window on a real X server, grabbed from the server: a sample history of
// three edits (an Arabic name and instruction, a very long name, a refusal) and the
// picture checked by its regions: thumbnails drawn, buttons where they belong in their
// colours, a long name elided before the buttons, Arabic laid out right to left. Run at
// 100 % and, by a second CTest entry with QT_SCALE_FACTOR=2, at 200 %. The PNG is kept
// in <build>/test-artifacts/ (scripts/screenshots copies it for the README).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QScreen>
#include <QTest>

#include <array>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <iostream>
#include <string>

#include "base/path_text.h"
#include "image/image_io.h"
#include "keeping/edit_history.h"
#include "keeping/originals_store.h"
#include "platform/environment.h"
#include "support/test_support.h"
#include "ui/history_window.h"
#include "ui/image_conversion.h"
#include "ui/theme.h"
#include "virtual_display.h"

namespace tessaweave {
namespace {

using namespace std::chrono_literals;

const char* const kArabicName = "مشهد الغروب.jpg";
const char* const kLongName = "product-shot-final-version-for-the-client-review-approved-by-everyone-2026.png";

// A picture with a gradient and a disc, so that thumbnails are easy to tell apart.
std::vector<std::uint8_t> picture(int w, int h, std::array<int, 3> from, std::array<int, 3> to, ImageFormat format) {
  Pixels pixels = make_pixels(w, h, "RGB", "the sample picture");
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = pixels.data.data() + static_cast<std::size_t>(y) * pixels.stride() + x * 3;
      const bool disc = (x - w * 2 / 3) * (x - w * 2 / 3) + (y - h / 2) * (y - h / 2) < h * h / 12;
      for (int c = 0; c < 3; ++c) {
        p[c] = disc ? static_cast<std::uint8_t>(250 - c * 60)
                    : static_cast<std::uint8_t>(from[c] + (to[c] - from[c]) * y / h);
      }
    }
  }
  return Image(std::move(pixels))
      .encode(format, {.quality = format == ImageFormat::JPEG ? std::optional(90) : std::nullopt});
}

void write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool near(QRgb pixel, QColor color, int tolerance = 4) {
  return std::abs(qRed(pixel) - color.red()) <= tolerance && std::abs(qGreen(pixel) - color.green()) <= tolerance &&
         std::abs(qBlue(pixel) - color.blue()) <= tolerance;
}

class HistoryScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto originals = dir_.path() / "originals";
    const OriginalsStore store(originals);
    const EditHistory history(originals);
    const auto now = EditRecord::Clock::now();
    auto add = [&](const std::string& name, const std::vector<std::uint8_t>& before,
                   const std::optional<std::vector<std::uint8_t>>& after, const std::string& instruction,
                   const std::string& source, int minutes_ago) {
      const auto file = dir_.path() / std::filesystem::u8path(name);
      write(file, after ? *after : before);
      EditRecord r;
      r.started = now - std::chrono::minutes(minutes_ago);
      r.ended = r.started + 2300ms;
      r.id = EditRecord::new_id(r.started);
      r.file = file;
      r.instruction = instruction;
      r.instruction_source = source;
      r.sent_digest = content_digest(before);
      r.size_before = before.size();
      if (after) {
        r.outcome = EditOutcome::saved;
        r.format = file.extension() == ".png" ? "PNG" : "JPEG";
        r.original = store.keep(file, before).stored;
        r.result_digest = content_digest(*after);
        r.size_after = after->size();
      } else {
        r.outcome = EditOutcome::failed;
        r.failure = EditFailure::balance_used_up;
        r.message = "API Error (INSUFFICIENT_BALANCE): Insufficient balance";
      }
      history.append(r);
    };
    add(kArabicName, picture(320, 240, {250, 140, 60}, {90, 40, 120}, ImageFormat::JPEG),
        picture(320, 240, {255, 110, 30}, {160, 30, 60}, ImageFormat::JPEG), "اجعل السماء أكثر دفئاً", "description", 9);
    add(kLongName, picture(300, 300, {235, 235, 235}, {200, 200, 210}, ImageFormat::PNG),
        picture(300, 300, {60, 140, 70}, {20, 70, 30}, ImageFormat::PNG),
        "Remove the background and replace it with a forest", "default", 5);
    add("portrait.png", picture(240, 320, {120, 160, 200}, {40, 60, 90}, ImageFormat::PNG), std::nullopt,
        "make it greyscale", "keywords", 1);

    // And one image in work: waiting for the service, its preview its picture.
    FileActivity in_work;
    in_work.file = dir_.path() / "poster.jpg";
    in_work.state = ActivityState::waiting_for_service;
    in_work.record_id = EditRecord::new_id(now);
    in_work.instruction = "Blur the background";
    const Image preview = Image::decode_bytes(picture(320, 200, {40, 120, 200}, {230, 200, 40}, ImageFormat::PNG));
    activity_.apply(in_work, to_qimage(thumbnail_rgba(preview, 96, 60)));
    FileActivity settling;
    settling.file = dir_.path() / "sunset.jpg";
    activity_.apply(settling, {});
    HistorySource source{originals, {}};
    source.activity = &activity_;
    window_ = std::make_unique<HistoryWindow>(source);
    window_->resize(960, 760);  // every row in view
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    QListView& list = HistoryWindowTestAccess::list(*window_);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          if (list.model()->rowCount() != kLive + 3) return false;
          for (int row = kLive; row < kLive + 3; ++row) {
            const auto* e = reinterpret_cast<const HistoryEntry*>(
                list.model()->index(row, 0).data(HistoryModel::kEntryRole).value<quintptr>());
            if (!e->looked_up) return false;
          }
          return true;
        },
        10000));
    QTest::qWait(400);  // the server draws everything, emoji included
    shot_ = window_->screen()->grabWindow(window_->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    ratio_ = window_->devicePixelRatio();
    const auto dir = test::binary_dir() / "test-artifacts";
    std::filesystem::create_directories(dir);
    const auto path = dir / (ratio_ > 1.5 ? "ui_history_200.png" : "ui_history.png");
    ASSERT_TRUE(shot_.save(QString::fromStdString(utf8_from_path(path)), "PNG"));
    std::cout << "screenshot: " << path.string() << std::endl;
  }

  // The layout of `row` in device pixels of the grab.
  HistoryDelegate::RowLayout row_layout(int row) const {
    QListView& list = HistoryWindowTestAccess::list(*window_);
    QRect rect = list.visualRect(list.model()->index(row, 0));
    rect.moveTopLeft(list.viewport()->mapTo(window_.get(), rect.topLeft()));
    return HistoryDelegate::layout(rect);
  }
  QRect device(const QRect& r) const {
    return {qRound(r.x() * ratio_), qRound(r.y() * ratio_), qRound(r.width() * ratio_), qRound(r.height() * ratio_)};
  }
  QRgb at(QPoint logical) const { return shot_.pixel(qRound(logical.x() * ratio_), qRound(logical.y() * ratio_)); }

  // Horizontal extent, in logical pixels, of bright (text) pixels in `band`.
  std::pair<int, int> text_extent(const QRect& band) const {
    const QRect d = device(band);
    int left = INT32_MAX, right = -1;
    for (int y = d.top(); y <= d.bottom(); ++y) {
      for (int x = d.left(); x <= d.right(); ++x) {
        if (qGray(shot_.pixel(x, y)) > 90) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    }
    return {qRound(left / ratio_), qRound(right / ratio_)};
  }

  // The rows of the files in work, above the records.
  static constexpr int kLive = 2;

  test::TempDir dir_;
  HistoryActivity activity_;
  std::unique_ptr<HistoryWindow> window_;
  QImage shot_;
  qreal ratio_ = 1;
};

TEST_F(HistoryScreens, ThumbnailsButtonsElisionAndRightToLeft) {
  EXPECT_EQ(shot_.size(), window_->size() * ratio_);
  const QColor blue("#1f538d"), grey("#3a3a3a"), slot("#1e1e1e");

  // The files in work come first: no restore and no try again yet, and the preview as the
  // picture of the one that has it.
  for (int row = 0; row < kLive; ++row) {
    SCOPED_TRACE(row);
    const auto l = row_layout(row);
    const int mid = l.restore.height() / 2;
    EXPECT_TRUE(near(at(l.restore.topLeft() + QPoint(8, mid)), grey));
    EXPECT_TRUE(near(at(l.show.topLeft() + QPoint(8, mid)), blue));
    EXPECT_FALSE(near(at(l.try_again.topLeft() + QPoint(8, l.try_again.height() / 2)), blue));
    EXPECT_TRUE(near(at(l.after.center() + QPoint(-30, 0)), slot));
  }
  EXPECT_TRUE(near(at(row_layout(0).before.center() + QPoint(-30, 0)), slot)) << "settling: no preview yet";
  EXPECT_FALSE(near(at(row_layout(1).before.center()), slot)) << "the preview";

  // Then the records, newest first: the refusal, the long name, the Arabic one.
  for (int record = 0; record < 3; ++record) {
    const int row = kLive + record;
    SCOPED_TRACE(row);
    const auto l = row_layout(row);
    const int mid = l.restore.height() / 2;
    EXPECT_TRUE(near(at(l.restore.topLeft() + QPoint(8, mid)), record == 0 ? grey : blue));
    EXPECT_TRUE(near(at(l.show.topLeft() + QPoint(8, mid)), blue));
    if (record == 0) {
      EXPECT_TRUE(near(at(l.try_again.topLeft() + QPoint(8, mid)), blue));
    }
    // The before thumbnail is a picture, not the empty ground.
    EXPECT_FALSE(near(at(l.before.center()), slot));
    if (record > 0) {
      EXPECT_FALSE(near(at(l.after.center()), slot));
      EXPECT_NE(at(l.before.center() + QPoint(-30, 0)), at(l.after.center() + QPoint(-30, 0)));
    }
    // Nothing spills into the gap between the texts and the buttons.
    const QRect gap(l.text.right() + 3, l.text.top(), l.restore.left() - l.text.right() - 6, l.text.height());
    const QRect d = device(gap);
    int bright = 0;
    for (int y = d.top(); y <= d.bottom(); ++y) {
      for (int x = d.left(); x <= d.right(); ++x) bright += qGray(shot_.pixel(x, y)) > 100;
    }
    EXPECT_EQ(bright, 0) << "texts run into the buttons";
  }

  // The long name is cut in the middle to the column's width, not far short of it.
  const auto long_row = row_layout(kLive + 1);
  const auto [long_left, long_right] =
      text_extent(QRect(long_row.text.left(), long_row.text.top() + 2, long_row.text.width(), 22));
  EXPECT_LE(long_left, long_row.text.left() + 4);
  EXPECT_GE(long_right - long_row.text.left(), long_row.text.width() * 8 / 10);
  // The Arabic name and instruction run from the right end of the column.
  const auto arabic_row = row_layout(kLive + 2);
  for (int line_top : {2, 27}) {
    const auto [left, right] =
        text_extent(QRect(arabic_row.text.left(), arabic_row.text.top() + line_top, arabic_row.text.width(), 20));
    EXPECT_GE(right, arabic_row.text.right() - 6) << line_top;
    EXPECT_GT(left, arabic_row.text.left() + 60) << line_top;
  }
  // English text (the time line, below the two Arabic lines wherever the font puts it)
  // starts at the left.
  const auto [left, right] = text_extent(QRect(arabic_row.text.left(), arabic_row.text.top() + 48,
                                               arabic_row.text.width(), arabic_row.text.height() - 48));
  EXPECT_LE(left, arabic_row.text.left() + 4);
  EXPECT_LT(right, arabic_row.text.left() + arabic_row.text.width() / 2);
}

}  // namespace
}  // namespace tessaweave

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tessaweave::test::VirtualDisplay display;
  // Room for the window at 200 % as well.
  if (!display.start("2560x1600x24")) {
    std::cerr << "could not start Xvfb" << std::endl;
    return 1;
  }
  tessaweave::platform::set_environment_value("QT_QPA_PLATFORM", tessaweave::test::kWindowSystemPlatform);
  int status;
  {
    QApplication app(argc, argv);
    tessaweave::theme::apply_dark_appearance(app);  // as the main window makes it
    status = RUN_ALL_TESTS();
  }
  return status;
}
