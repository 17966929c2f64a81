// End to end on a real X server: starts its own Xvfb, shows the main window (busy and
// finished), the Settings dialog and the About dialog, grabs each from the server and
// checks the pictures hold the window's own colours. The PNGs are kept in
// <build>/test-artifacts/ for a person to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "base/path_text.h"
#include "platform/environment.h"
#include "support/test_support.h"
#include "ui/about_window.h"
#include "ui/main_window.h"
#include "ui/settings_window.h"
#include "virtual_display.h"

namespace tessaweave {
namespace {

std::filesystem::path artifacts_dir() {
  auto dir = test::binary_dir() / "test-artifacts";
  std::filesystem::create_directories(dir);
  return dir;
}

QImage grab(QWidget* window) {
  QTest::qWait(300);  // let the server draw everything, emoji included
  return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

int distinct_colors(const QImage& image) {
  QSet<QRgb> colors;
  for (int y = 0; y < image.height(); y += 2) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); x += 2) colors.insert(line[x] & 0xffffff);
  }
  return colors.size();
}

// Pixels within a small distance of `color`: anti-aliasing and Qt's colour
// rounding may move a channel by a step or two.
int pixels_near(const QImage& image, QColor color) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (std::abs(qRed(line[x]) - color.red()) <= 3 && std::abs(qGreen(line[x]) - color.green()) <= 3 &&
          std::abs(qBlue(line[x]) - color.blue()) <= 3) {
        ++count;
      }
    }
  }
  return count;
}

// The smallest rectangle holding every pixel near `color`: a button's face, for one
// painted in a colour nothing else near it has.
QRect box_of(const QImage& image, QColor color, const QRect& within) {
  QRect box;
  for (int y = within.top(); y <= within.bottom(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = within.left(); x <= within.right(); ++x) {
      if (std::abs(qRed(line[x]) - color.red()) <= 3 && std::abs(qGreen(line[x]) - color.green()) <= 3 &&
          std::abs(qBlue(line[x]) - color.blue()) <= 3) {
        box |= QRect(x, y, 1, 1);
      }
    }
  }
  return box;
}

// The size a widget of `size` logical pixels takes on the screen.
QSize on_screen(QSize size, QWidget* window) { return size * window->devicePixelRatio(); }

void save(const QImage& image, const char* name) {
  const auto path = artifacts_dir() / name;
  ASSERT_TRUE(image.save(QString::fromStdString(utf8_from_path(path)), "PNG")) << path;
  std::cout << "screenshot: " << path.string() << std::endl;
}

class ScreenshotTest : public ::testing::Test {
 protected:
  ScreenshotTest() {
    platform::set_environment_value(test::kHomeVariable, utf8_from_path(home_.path()));
    window_ = std::make_unique<MainWindow>();
    window_->show();
    // The start-up focus step raises the main window at 100 ms; without a window
    // manager that would put it over a dialog opened before then.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    QTest::qWait(200);
  }
  test::TempDir home_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(ScreenshotTest, MainWindowBusyAndFinished) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  MainWindowTestAccess::apply_progress(*window_, 10);
  MainWindowTestAccess::apply_progress(*window_, 30);
  const QImage busy = grab(window_.get());
  save(busy, "ui_main_window_busy.png");
  EXPECT_EQ(busy.size(), QSize(1000, 600) * window_->devicePixelRatio());
  EXPECT_GT(distinct_colors(busy), 50);
  EXPECT_GT(pixels_near(busy, QColor("#00d4ff")), 2000);  // frame border and bar
  EXPECT_GT(pixels_near(busy, QColor("#008000")), 3000);  // the start button
  EXPECT_EQ(box_of(busy, QColor("#008000"), busy.rect()).size(), on_screen({150, 40}, window_.get()));
  EXPECT_GT(pixels_near(busy, QColor("#1a1a2e")), 20000);  // the heartbeat's ground
  EXPECT_GT(pixels_near(busy, QColor("#00ff00")), 500);    // the bright trace
  EXPECT_EQ(pixels_near(busy, QColor("#00aa00")), 0);

  MainWindowTestAccess::apply_progress(*window_, 100);
  QTest::qWait(120);
  const QImage finished = grab(window_.get());
  save(finished, "ui_main_window_finished.png");
  EXPECT_GT(pixels_near(finished, QColor("#00aa00")), 500);  // the dim trace
  EXPECT_EQ(pixels_near(finished, QColor("#00ff00")), 0);
}

TEST_F(ScreenshotTest, SettingsDialog) {
  QPointer<SettingsWindow> dialog = MainWindowTestAccess::open_settings(*window_);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.data()));
  const QImage image = grab(dialog.data());
  save(image, "ui_settings.png");
  EXPECT_EQ(image.size(), QSize(600, 500) * dialog->devicePixelRatio());
  EXPECT_GT(distinct_colors(image), 30);
  EXPECT_GT(pixels_near(image, QColor("#FF6B6B")), 2000);  // Cancel
  EXPECT_EQ(box_of(image, QColor("#FF6B6B"), image.rect()).size(), on_screen({150, 28}, dialog.data()));
  EXPECT_GT(pixels_near(image, QColor("#1f6aa5")), 100);  // the switch, on
  dialog->close();
}

TEST_F(ScreenshotTest, AboutDialog) {
  QPointer<AboutWindow> dialog = MainWindowTestAccess::open_about(*window_);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.data()));
  const QImage image = grab(dialog.data());
  save(image, "ui_about.png");
  EXPECT_EQ(image.size(), QSize(650, 500) * dialog->devicePixelRatio());
  EXPECT_GT(distinct_colors(image), 30);
  EXPECT_GT(pixels_near(image, QColor("#81C784")), 50);    // the title
  EXPECT_GT(pixels_near(image, QColor("#1565C0")), 2000);  // Open in Browser
  EXPECT_EQ(box_of(image, QColor("#1565C0"), image.rect()).size(), on_screen({200, 28}, dialog.data()));
  dialog->close();
}

}  // namespace
}  // namespace tessaweave

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tessaweave::test::VirtualDisplay display;
  if (!display.start()) {
    std::cerr << "could not start Xvfb" << std::endl;
    return 1;
  }
  tessaweave::platform::set_environment_value("QT_QPA_PLATFORM", tessaweave::test::kWindowSystemPlatform);
  int status;
  {
    QApplication app(argc, argv);
    status = RUN_ALL_TESTS();
  }
  return status;
}
