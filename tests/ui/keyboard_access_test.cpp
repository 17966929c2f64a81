// The windows as the keyboard and a screen reader meet them: the focus ring of each kind
// of control against what surrounds it, accessible names and values, and the History
// window's rows reached and acted on by keys and menus alone.
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "base/path_text.h"
#include "keeping/edit_history.h"
#include "keeping/originals_store.h"
#include "platform/environment.h"
#include "support/test_support.h"
#include "ui/about_window.h"
#include "ui/color_button.h"
#include "ui/history_list.h"
#include "ui/history_window.h"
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
  // Undoes the sRGB transfer curve: values up to 0.04045 lie on its straight part, the rest on the
  // power curve. Qt's redF() and its siblings already give 0 to 1, the range this formula expects.
  const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  // The three weights add up to 1, so black gives 0, white gives 1 and any other colour falls
  // between them.
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
// Puts the lighter colour on top, so the order of the arguments does not matter and the result is
// at least 1. Equal colours give 1; black against white gives 1.05 / 0.05 = 21.
double contrast(QColor a, QColor b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Dereferences the cast unchecked, so a QApplication, not just a QCoreApplication, must exist
// before a test calls this.
void apply_theme() { theme::apply_dark_appearance(*qobject_cast<QApplication*>(QCoreApplication::instance())); }

// --- focus ring ------------------------------------------------------------------------

struct RingCase {
  const char* what;
  const char* color;  // the button's own; "" for the default
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RingCase. Without it a failing case would be printed as raw bytes.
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
  // Looks at the first character only: a case without a colour of its own skips the call and keeps
  // the colours the button was made with.
  if (*GetParam().color) button->set_colors(GetParam().color, GetParam().color);
  layout->addWidget(other);
  layout->addWidget(button);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  frame.activateWindow();
  // Parks the focus on the other button with a mouse reason, so the first picture has the tested
  // button unfocused.
  other->setFocus(Qt::MouseFocusReason);
  const QImage before = frame.grab().toImage();
  button->setFocus(Qt::TabFocusReason);
  const QImage focused = frame.grab().toImage();
  // The button is a direct child of the frame, so its geometry is already in the coordinates of
  // the grabbed picture. This holds while one logical pixel is one image pixel.
  const int x = button->geometry().center().x();
  const int top = button->geometry().top();
  // The better of the two rings: some two neighbouring rows inside the edge both change.
  double best_pair = 0;
  // Slides a window of two rows down over twice the ring's width. For a width of 2 it would try
  // the rows top and top+1, then top+1 and top+2, then top+2 and top+3.
  for (int y = top; y + 1 < top + 2 * theme::kFocusRingWidth; ++y) {
    // The smaller contrast counts, so both rows have to change: one row at 5:1 beside an unchanged
    // one at 1:1 scores 1, not 5.
    const double pair = std::min(contrast(before.pixelColor(x, y), focused.pixelColor(x, y)),
                                 contrast(before.pixelColor(x, y + 1), focused.pixelColor(x, y + 1)));
    best_pair = std::max(best_pair, pair);
  }
  EXPECT_GE(best_pair, 3.0) << GetParam().what << ": no 2-pixel band of the ring changes by 3:1";
  // Both pixels come from the focused picture. The second lies two rows above the button, in the
  // gap the layout leaves under the other button, so it shows the frame's colour.
  EXPECT_GE(contrast(focused.pixelColor(x, top), focused.pixelColor(x, top - 2)), 3.0)
      << GetParam().what << ": the ring does not stand out from the frame";

  // A click's focus draws no ring.
  other->setFocus(Qt::MouseFocusReason);
  // The focus had to go to the other button first: setFocus() on the widget that already has the
  // focus does nothing, and the keyboard reason would have stayed in force.
  button->setFocus(Qt::MouseFocusReason);
  const QRect area = button->geometry();
  // Compares the button's rectangle pixel for pixel with its unfocused picture. The rest of the
  // frame is left out of the comparison.
  EXPECT_EQ(frame.grab().toImage().copy(area), before.copy(area));
}

// The lambda turns each case's name into the test's suffix, as in
// Buttons/FocusRing.ShowsOnKeyboardFocusWithThreeToOneContrast/stop. GoogleTest accepts only
// letters, digits and underscores there, and each suffix must be unique, so a new case needs such
// a name.
INSTANTIATE_TEST_SUITE_P(Buttons, FocusRing,
                         ::testing::Values(RingCase{"default", ""}, RingCase{"start", theme::kStartColor},
                                           RingCase{"stop", theme::kStopColor}, RingCase{"cancel", theme::kCloseColor}),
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
  // The casts give the braced list a single element type, which the loop needs to deduce it.
  for (QWidget* widget : {static_cast<QWidget*>(entry), static_cast<QWidget*>(toggle)}) {
    // Takes the focus back at the start of each turn, so the first picture shows the widget
    // unfocused. The other button may draw its own ring here, but none of the pixels measured
    // below belong to it.
    other->setFocus(Qt::TabFocusReason);
    const QImage before = frame.grab().toImage();
    widget->setFocus(Qt::TabFocusReason);
    const QImage focused = frame.grab().toImage();
    // One pixel at the middle of the top edge stands for the whole ring. It is compared with
    // itself before the focus came, then with the frame two rows above it.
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
    // isVisibleTo() asks whether the widget would show if the root did, so the walk does not
    // depend on the root being on the screen. Widgets that take no focus, such as plain labels,
    // need no name here.
    if (!widget->isVisibleTo(root) || widget->focusPolicy() == Qt::NoFocus) continue;
    // The scroll area itself is still visited as a widget of its own, and that is where the name
    // is required.
    if (qobject_cast<QAbstractScrollArea*>(widget->parentWidget())) continue;  // viewports
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
    // A fatal assertion returns from this helper only, not from the calling test, so the test goes
    // on with its next window.
    ASSERT_NE(a, nullptr) << widget->objectName().toStdString();
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty())
        << widget->metaObject()->className() << " " << widget->objectName().toStdString() << " has no name";
    ++controls;
  }
  // Guards against a walk that passes because it met nothing: with no matching widget the loop
  // checks nothing at all.
  EXPECT_GE(controls, at_least) << "the walk found too few controls";
}

class AccessibleNames : public ::testing::Test {
 protected:
  // The main window is made between setting the access code and taking it away again, so the code
  // is in the environment during construction and does not leak into later tests of the process.
  AccessibleNames() {
    platform::set_environment_value(test::kHomeVariable, utf8_from_path(home_.path()));
    platform::set_environment_value("TESSAWEAVE_ACCESS_CODE", kCode);
    window_ = std::make_unique<MainWindow>();
    platform::set_environment_value("TESSAWEAVE_ACCESS_CODE", std::nullopt);
    window_->show();
  }
  static constexpr const char* kCode = "0123456789abcdef0123456789abcdef";
  // Declared before the window and so destroyed after it: the home folder is still there while the
  // window is torn down.
  test::TempDir home_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(AccessibleNames, EveryControlOfEveryWindowHasOne) {
  expect_named_controls(window_.get(), 5);
  // A QPointer turns null should the window delete itself on closing. The numbers passed along are
  // lower bounds for the walk, so adding a control to a window does not break the test, while
  // losing several may.
  QPointer<SettingsWindow> settings = MainWindowTestAccess::open_settings(*window_);
  expect_named_controls(settings, 4);
  settings->close();
  QPointer<AboutWindow> about = MainWindowTestAccess::open_about(*window_);
  expect_named_controls(about, 3);
  about->close();
  QPointer<HistoryWindow> history = MainWindowTestAccess::open_history(*window_);
  expect_named_controls(history, 4);
  history->close();
}

TEST_F(AccessibleNames, HeartbeatAndProgressBarHaveNamesAndValues) {
  const ProgressPanel& panel = MainWindowTestAccess::progress_panel(*window_);
  auto* bar = panel.findChild<QWidget*>(QStringLiteral("progress_bar"));
  ASSERT_NE(bar, nullptr);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(bar);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Processing progress"));
  ASSERT_NE(a->valueInterface(), nullptr);
  MainWindowTestAccess::apply_progress(*window_, 40);
  // Takes the value's place within the bar's own range, so the test does not depend on the scale:
  // 40 in 0 to 100 and 0.4 in 0 to 1 both give 0.4.
  const double fraction =
      (a->valueInterface()->currentValue().toDouble() - a->valueInterface()->minimumValue().toDouble()) /
      (a->valueInterface()->maximumValue().toDouble() - a->valueInterface()->minimumValue().toDouble());
  EXPECT_DOUBLE_EQ(fraction, 0.4);

  QWidget* heartbeat = nullptr;
  // Searches by accessible name, so a heartbeat that lost its name is caught by the assertion
  // after the loop.
  for (QWidget* w : panel.findChildren<QWidget*>()) {
    if (w->accessibleName() == QStringLiteral("Heartbeat")) heartbeat = w;
  }
  ASSERT_NE(heartbeat, nullptr);
  // The same interface is asked again after each progress change: 40 has to read as working, 100
  // as finished and 0 as idle, which shows that the description follows the progress and is not
  // fixed at construction.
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
  // Focus arrives through the event loop once the window is active, so it is waited for and not
  // checked at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == entry; }, 2000));
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(entry);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Access code"));
  // Value matters most here, since that is where a line edit reports its content to a screen
  // reader. The other kinds are searched too, in case the code was put into a name or a hint.
  for (auto kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help}) {
    EXPECT_FALSE(a->text(kind).contains(QString::fromLatin1(kCode))) << "text kind " << kind;
  }
  settings->close();
}

// --- History by keys -------------------------------------------------------------------

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  // A view and not a copy: the string has to outlive the span. The fixture passes its own members,
  // which do.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
void write(const std::filesystem::path& path, const std::string& bytes) {
  // Binary mode keeps the bytes as they are on every platform, so digests of the string match the
  // file. The temporary stream closes at the end of the statement, so the file is complete when
  // this returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

// A history of one saved edit (older, with its original kept) and one refused edit.
class HistoryKeys : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // Wine does not make the test's window active reliably, and keys sent to an inactive
    // window's list go nowhere; the Linux build proves these on the same code.
    GTEST_SKIP() << "keys to the History list are not delivered reliably under Wine";
#endif
  }
  // Lays out the disk and the history first, then opens the window on them. It uses EXPECT because
  // the fatal assertions contain a return statement, which a constructor does not allow.
  HistoryKeys() {
    OriginalsStore store(originals_);
    const auto photo = dir_.path() / "photo.png";
    write(photo, red_);
    EditRecord saved = record(photo, 0s);
    saved.outcome = EditOutcome::saved;
    saved.format = "PNG";
    // The file already holds the result, so the bytes from before the edit are handed to the store
    // separately. Restoring must bring back exactly these.
    saved.original = store.keep(photo, bytes_of(plain_)).stored;
    saved.sent_digest = content_digest(bytes_of(plain_));
    saved.result_digest = content_digest(bytes_of(red_));
    EditHistory(originals_).append(saved);
    const auto portrait = dir_.path() / "portrait.png";
    write(portrait, plain_);
    // Starts one second after the saved edit, and the list shows the newest first: portrait.png is
    // row 0 and photo.png is row 1 in all the tests below.
    EditRecord refused = record(portrait, 1s);
    refused.failure = EditFailure::balance_used_up;
    refused.message = "Insufficient balance";
    // The digest matches what portrait.png holds now. Try again is offered only while the file
    // still holds what was sent.
    refused.sent_digest = content_digest(bytes_of(plain_));
    EditHistory(originals_).append(refused);

    HistorySource source{
        originals_, [this](const std::filesystem::path& f, const std::string&, const std::string&, const std::string&) {
          // The lock pairs with the one in tried(), so the callback may come from another thread
          // than the test's.
          std::lock_guard lock(mutex_);
          tried_.push_back(f);
        }};
    window_ = new HistoryWindow(source);
    window_->show();
    window_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.data()));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          // Rows appear before their files have been looked up, and the buttons and menu items
          // depend on that lookup. Waiting for both rows to be looked up keeps the tests from
          // reading half-known states.
          const auto* model = HistoryWindowTestAccess::list(*window_).model();
          if (model->rowCount() != 2) return false;
          for (int row = 0; row < 2; ++row) {
            const auto* e = reinterpret_cast<const HistoryEntry*>(
                model->index(row, 0).data(HistoryModel::kEntryRole).value<quintptr>());
            if (!e->looked_up) return false;
          }
          return true;
        },
        10000));
  }
  // Deletes the window before the members go, because its callback uses the mutex and the vector.
  // If Escape has already ended the window, the pointer is null and the delete does nothing.
  ~HistoryKeys() override { delete window_.data(); }

  EditRecord record(const std::filesystem::path& file, std::chrono::seconds later) {
    EditRecord r;
    // Offsets of 0 s and 1 s give starts about 10 and 9 seconds ago, so both edits, 1.2 seconds
    // long, have ended before the window reads them.
    r.started = EditRecord::Clock::now() - 10s + later;
    r.ended = r.started + 1200ms;
    r.id = EditRecord::new_id(r.started);
    r.file = file;
    r.instruction = "make it greyscale";
    r.instruction_source = "description";
    return r;
  }

  // The accessor's type is the plain list view. The cast is unchecked and relies on the History
  // window making its list a HistoryList.
  HistoryList& list() { return static_cast<HistoryList&>(HistoryWindowTestAccess::list(*window_)); }
  std::vector<std::filesystem::path> tried() {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so callers can poll and read it without holding the
    // mutex.
    return tried_;
  }
  // Opens the current row's menu with `open`, reads its items, and picks `pick` (or none).
  std::vector<std::pair<QString, bool>> menu_items(const std::function<void()>& open, const QString& pick = {}) {
    std::vector<std::pair<QString, bool>> items;
    // Queued before the menu opens, because open() may block in the menu's own event loop. The
    // timer then fires inside that loop, or else in the processEvents() below. Either way it runs
    // before this method returns, which the captured references need.
    QTimer::singleShot(0, [&] {
      QMenu* menu = list().open_menu_now();
      // With no menu open the list of items stays empty, and the comparison in the test fails.
      if (!menu) return;
      QAction* chosen = nullptr;
      for (QAction* a : menu->actions()) {
        items.emplace_back(a->text(), a->isEnabled());
        if (a->text() == pick) chosen = a;
      }
      // The menu is closed on both paths, by choosing or by Escape; left open, it could keep
      // open() from ever returning.
      if (chosen) {
        menu->setActiveAction(chosen);
        QTest::keyClick(menu, Qt::Key_Return);
      } else {
        QTest::keyClick(menu, Qt::Key_Escape);
      }
    });
    open();
    QCoreApplication::processEvents();
    return items;
  }

  test::TempDir dir_;
  // Built from dir_, which therefore has to be declared above it. The two pictures below are also
  // loaded before the constructor's body writes them to the disk.
  std::filesystem::path originals_ = dir_.path() / "originals";
  const std::string plain_ = test::read_file(test::pipeline_fixture("plain.png"));
  const std::string red_ = test::read_file(test::pipeline_fixture("result_red.png"));
  QPointer<HistoryWindow> window_;
  std::mutex mutex_;
  std::vector<std::filesystem::path> tried_;
};

TEST_F(HistoryKeys, RowsReadAsNameOutcomeAndTime) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&list());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::List);
  ASSERT_GE(a->childCount(), 2);
  // The spoken outcome drops the sign that leads the drawn line, here 💰, but keeps the one inside
  // the sentence.
  const QString first = a->child(0)->text(QAccessible::Name);
  EXPECT_TRUE(first.startsWith(QStringLiteral("portrait.png, Your balance is used up: top it up, then 🔁 Try again, ")))
      << first.toStdString();
  const auto* entry = reinterpret_cast<const HistoryEntry*>(
      list().model()->index(0, 0).data(HistoryModel::kEntryRole).value<quintptr>());
  // The expected time is read from the entry, since the records start relative to the moment the
  // test runs.
  EXPECT_TRUE(first.endsWith(entry->time)) << first.toStdString();
  EXPECT_TRUE(a->child(1)->text(QAccessible::Name).startsWith(QStringLiteral("photo.png, Saved as PNG")));
}

TEST_F(HistoryKeys, EnterRunsTheFirstActionArrowsMoveAndEscapeCloses) {
  ASSERT_TRUE(QTest::qWaitFor([&] { return list().hasFocus(); }, 2000)) << "History opens in its list";
  ASSERT_EQ(list().currentIndex().row(), 0);
  QTest::keyClick(&list(), Qt::Key_Return);  // the refused edit: Try again
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tried().empty(); }, 5000));
  EXPECT_EQ(tried().front().filename(), "portrait.png");

  QTest::keyClick(&list(), Qt::Key_Down);
  ASSERT_EQ(list().currentIndex().row(), 1);
  // Key_Enter is the keypad's key and Key_Return the main one, so the two steps together cover
  // both.
  QTest::keyClick(&list(), Qt::Key_Enter);  // the saved edit: Restore original
  ASSERT_TRUE(QTest::qWaitFor([&] { return test::read_file(dir_.path() / "photo.png") == plain_; }, 5000));

  QTest::keyClick(&list(), Qt::Key_Escape);
  // The window has to be deleted and not merely hidden for the pointer to become null. After this
  // the list must not be touched again.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_.isNull(); }, 2000)) << "Escape closes History";
}

TEST_F(HistoryKeys, MenuKeyShiftF10AndRightClickOfferEveryActionOfTheRow) {
  // Keys go to the focused widget: under Wine the window takes a moment to give it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return list().hasFocus(); }, 2000)) << "History opens in its list";
  // Each pair is an item's text and whether it is enabled, and the order counts. Restore is listed
  // but disabled for the refused edit, while the saved edit's menu further down has no Try again
  // at all.
  const std::vector<std::pair<QString, bool>> failed_row{{history_action_text(HistoryAction::try_again), true},
                                                         {history_action_text(HistoryAction::restore), false},
                                                         {history_action_text(HistoryAction::show_in_folder), true},
                                                         {history_action_text(HistoryAction::details), true},
                                                         {history_action_text(HistoryAction::enlarge_before), true},
                                                         {history_action_text(HistoryAction::enlarge_after), true}};
  EXPECT_EQ(menu_items([&] { QTest::keyClick(&list(), Qt::Key_Menu); }), failed_row);
  EXPECT_EQ(menu_items([&] { QTest::keyClick(&list(), Qt::Key_F10, Qt::ShiftModifier); }), failed_row);

  const QPoint second = list().visualRect(list().model()->index(1, 0)).center();
  const auto saved_row = menu_items([&] {
    // The event is built by hand because a simulated right click from QTest brings no context menu
    // event with it. It carries the same point twice, in viewport and in screen coordinates.
    QContextMenuEvent event(QContextMenuEvent::Mouse, second, list().viewport()->mapToGlobal(second));
    QCoreApplication::sendEvent(list().viewport(), &event);
  });
  EXPECT_EQ(saved_row,
            (std::vector<std::pair<QString, bool>>{{history_action_text(HistoryAction::restore), true},
                                                   {history_action_text(HistoryAction::show_in_folder), true},
                                                   {history_action_text(HistoryAction::details), true},
                                                   {history_action_text(HistoryAction::enlarge_before), true},
                                                   {history_action_text(HistoryAction::enlarge_after), true}}));
  EXPECT_EQ(list().currentIndex().row(), 1) << "a right click makes its row the current one";

  // Choosing from the menu acts.
  QTest::keyClick(&list(), Qt::Key_Up);
  // Up has led back from the saved edit to the refused one, the row that offers Try again. The
  // returned items were checked above and are ignored here.
  menu_items([&] { QTest::keyClick(&list(), Qt::Key_Menu); }, history_action_text(HistoryAction::try_again));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tried().empty(); }, 5000));
  EXPECT_EQ(tried().front().filename(), "portrait.png");
}

TEST_F(HistoryKeys, TheRowButtonsAreRealButtonsForTheCurrentRow) {
  QPushButton& restore = HistoryWindowTestAccess::restore_button(*window_);
  QPushButton& again = HistoryWindowTestAccess::try_again_button(*window_);
  QPushButton& show = HistoryWindowTestAccess::show_button(*window_);
  ASSERT_EQ(list().currentIndex().row(), 0);
  EXPECT_TRUE(again.isVisible() && again.isEnabled());
  EXPECT_FALSE(restore.isEnabled());
  EXPECT_TRUE(show.isEnabled());
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(&again)->text(QAccessible::Description).startsWith("portrait.png"));

  // Moving the current row is enough to change the buttons: they belong to the window and are set
  // anew for whichever row is current.
  QTest::keyClick(&list(), Qt::Key_Down);
  EXPECT_FALSE(again.isVisible()) << "a saved edit has nothing to try again";
  EXPECT_TRUE(restore.isEnabled());
  // Tab from the list reaches the first shown button; Space presses it.
  QTest::keyClick(&list(), Qt::Key_Tab);
  // Try again is hidden for this row, so the focus chain passes over it and Restore original comes
  // first.
  ASSERT_EQ(QApplication::focusWidget(), &restore);
  QTest::keyClick(&restore, Qt::Key_Space);
  ASSERT_TRUE(QTest::qWaitFor([&] { return test::read_file(dir_.path() / "photo.png") == plain_; }, 5000));
}

}  // namespace
}  // namespace tessaweave
