// The windows as the keyboard and a screen reader meet them: the focus ring of each kind
// of control against what surrounds it, accessible names and values.
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

#include <gtest/gtest.h>

#include "base/path_text.h"
#include "platform/environment.h"
#include "support/test_support.h"
#include "ui/about_window.h"
#include "ui/color_button.h"
#include "ui/main_window.h"
#include "ui/settings_window.h"
#include "ui/theme.h"
#include "ui/toggle_switch.h"
#include "ui_test_support.h"

namespace tessaweave {
namespace {

using namespace std::chrono_literals;

// WCAG's relative luminance and contrast ratio.
double luminance(QColor c) {
  const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(QColor a, QColor b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void apply_theme() { theme::apply_dark_appearance(*qobject_cast<QApplication*>(QCoreApplication::instance())); }

// --- focus ring ------------------------------------------------------------------------

struct RingCase {
  const char* what;
  const char* color;  // the button's own; "" for the default
};

void PrintTo(const RingCase& c, std::ostream* os) { *os << c.what; }

class FocusRing : public ::testing::TestWithParam<RingCase> {};

// A 2-pixel band just inside the control's edge, at the middle of its top side, changes by
// at least 3:1 when the keyboard focuses it, and the ring's outer pixel stands out from
// the frame around the control by at least 3:1. Measured on the drawn pixels.
TEST_P(FocusRing, ShowsOnKeyboardFocusWithThreeToOneContrast) {
  apply_theme();
  QWidget frame;
  frame.setObjectName(QStringLiteral("ring_frame"));
  frame.setStyleSheet(theme::plain_background_style(frame.objectName(), theme::kFrameColor));
  auto* layout = new QVBoxLayout(&frame);
  layout->setContentsMargins(10, 10, 10, 10);
  auto* other = new ColorButton(QStringLiteral("other"), &frame);
  auto* button = new ColorButton(QStringLiteral("▶️ Start"), &frame);
  button->set_fixed_size({150, 40});
  if (*GetParam().color) button->set_colors(GetParam().color, GetParam().color);
  layout->addWidget(other);
  layout->addWidget(button);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  frame.activateWindow();
  other->setFocus(Qt::MouseFocusReason);
  const QImage before = frame.grab().toImage();
  button->setFocus(Qt::TabFocusReason);
  const QImage focused = frame.grab().toImage();
  const int x = button->geometry().center().x();
  const int top = button->geometry().top();
  // The better of the two rings: some two neighbouring rows inside the edge both change.
  double best_pair = 0;
  for (int y = top; y + 1 < top + 2 * theme::kFocusRingWidth; ++y) {
    const double pair = std::min(contrast(before.pixelColor(x, y), focused.pixelColor(x, y)),
                                 contrast(before.pixelColor(x, y + 1), focused.pixelColor(x, y + 1)));
    best_pair = std::max(best_pair, pair);
  }
  EXPECT_GE(best_pair, 3.0) << GetParam().what << ": no 2-pixel band of the ring changes by 3:1";
  EXPECT_GE(contrast(focused.pixelColor(x, top), focused.pixelColor(x, top - 2)), 3.0)
      << GetParam().what << ": the ring does not stand out from the frame";

  // A click's focus draws no ring.
  other->setFocus(Qt::MouseFocusReason);
  button->setFocus(Qt::MouseFocusReason);
  const QRect area = button->geometry();
  EXPECT_EQ(frame.grab().toImage().copy(area), before.copy(area));
}

INSTANTIATE_TEST_SUITE_P(Buttons, FocusRing,
                         ::testing::Values(RingCase{"default", ""}, RingCase{"start", theme::kStartColor},
                                           RingCase{"stop", theme::kStopColor},
                                           RingCase{"cancel", theme::kCloseColor}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

TEST(FocusRingOthers, CodeFieldAndSwitchShowTheFocus) {
  apply_theme();
  QWidget frame;
  frame.setObjectName(QStringLiteral("ring_frame"));
  frame.setStyleSheet(theme::plain_background_style(frame.objectName(), theme::kFrameColor));
  auto* layout = new QVBoxLayout(&frame);
  auto* other = new ColorButton(QStringLiteral("other"), &frame);
  auto* entry = new QLineEdit(&frame);
  auto* toggle = new ToggleSwitch(QStringLiteral("Enable notifications"), &frame);
  layout->addWidget(other);
  layout->addWidget(entry);
  layout->addWidget(toggle);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  for (QWidget* widget : {static_cast<QWidget*>(entry), static_cast<QWidget*>(toggle)}) {
    other->setFocus(Qt::TabFocusReason);
    const QImage before = frame.grab().toImage();
    widget->setFocus(Qt::TabFocusReason);
    const QImage focused = frame.grab().toImage();
    const QPoint at(widget->geometry().center().x(), widget->geometry().top());
    EXPECT_GE(contrast(before.pixelColor(at), focused.pixelColor(at)), 3.0) << widget->metaObject()->className();
    EXPECT_GE(contrast(focused.pixelColor(at), focused.pixelColor(at - QPoint(0, 2))), 3.0)
        << widget->metaObject()->className();
  }
}

// --- accessible names ----------------------------------------------------------------

// Every control a user can focus, in `root` and below it, with its role, for messages.
void expect_named_controls(QWidget* root, int at_least) {
  int controls = 0;
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(root) || widget->focusPolicy() == Qt::NoFocus) continue;
    if (qobject_cast<QAbstractScrollArea*>(widget->parentWidget())) continue;  // viewports
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(a, nullptr) << widget->objectName().toStdString();
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty())
        << widget->metaObject()->className() << " " << widget->objectName().toStdString() << " has no name";
    ++controls;
  }
  EXPECT_GE(controls, at_least) << "the walk found too few controls";
}

class AccessibleNames : public ::testing::Test {
 protected:
  AccessibleNames() {
    platform::set_environment_value(test::kHomeVariable, utf8_from_path(home_.path()));
    platform::set_environment_value("TESSAWEAVE_ACCESS_CODE", kCode);
    window_ = std::make_unique<MainWindow>();
    platform::set_environment_value("TESSAWEAVE_ACCESS_CODE", std::nullopt);
    window_->show();
  }
  static constexpr const char* kCode = "0123456789abcdef0123456789abcdef";
  test::TempDir home_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(AccessibleNames, EveryControlOfEveryWindowHasOne) {
  expect_named_controls(window_.get(), 5);
  QPointer<SettingsWindow> settings = MainWindowTestAccess::open_settings(*window_);
  expect_named_controls(settings, 4);
  settings->close();
  QPointer<AboutWindow> about = MainWindowTestAccess::open_about(*window_);
  expect_named_controls(about, 3);
  about->close();
}

TEST_F(AccessibleNames, HeartbeatAndProgressBarHaveNamesAndValues) {
  const ProgressPanel& panel = MainWindowTestAccess::progress_panel(*window_);
  auto* bar = panel.findChild<QWidget*>(QStringLiteral("progress_bar"));
  ASSERT_NE(bar, nullptr);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(bar);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Processing progress"));
  ASSERT_NE(a->valueInterface(), nullptr);
  MainWindowTestAccess::apply_progress(*window_, 40);
  const double fraction = (a->valueInterface()->currentValue().toDouble() -
                           a->valueInterface()->minimumValue().toDouble()) /
                          (a->valueInterface()->maximumValue().toDouble() - a->valueInterface()->minimumValue().toDouble());
  EXPECT_DOUBLE_EQ(fraction, 0.4);

  QWidget* heartbeat = nullptr;
  for (QWidget* w : panel.findChildren<QWidget*>()) {
    if (w->accessibleName() == QStringLiteral("Heartbeat")) heartbeat = w;
  }
  ASSERT_NE(heartbeat, nullptr);
  QAccessibleInterface* h = QAccessible::queryAccessibleInterface(heartbeat);
  EXPECT_EQ(h->text(QAccessible::Description), QStringLiteral("Working on an image"));
  MainWindowTestAccess::apply_progress(*window_, 100);
  EXPECT_EQ(h->text(QAccessible::Description), QStringLiteral("Finished"));
  MainWindowTestAccess::apply_progress(*window_, 0);
  EXPECT_EQ(h->text(QAccessible::Description), QStringLiteral("Idle"));
}

TEST_F(AccessibleNames, SettingsOpensInTheNamedCodeFieldWhichNeverTellsTheCode) {
  window_->activateWindow();
  QPointer<SettingsWindow> settings = MainWindowTestAccess::open_settings(*window_);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(settings.data()));
  auto* entry = settings->findChild<QLineEdit*>(QStringLiteral("api_key_entry"));
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == entry; }, 2000));
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(entry);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Access code"));
  for (auto kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help}) {
    EXPECT_FALSE(a->text(kind).contains(QString::fromLatin1(kCode))) << "text kind " << kind;
  }
  settings->close();
}

}  // namespace
}  // namespace tessaweave
