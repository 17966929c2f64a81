/*
 * Opens the Settings and About dialogs over a real main window and drives them with simulated
 * clicks and key presses. The fixture starts the window in a sandbox home with a known code; a
 * test then compares what one action printed with the exact text expected, and looks at the
 * window's log, the stored code, the clipboard or the address handed to the browser. A closed
 * dialog is deleted through the event queue, so tests that expect it gone hold it in a QPointer
 * and flush pending deletions before looking. The dialogs are application-modal, so each is closed
 * before the next one opens.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include "base/path_text.h"
#include "browser_recorder.h"
#include "core/env_settings.h"
#include "platform/environment.h"
#include "support/test_support.h"
#include "ui/about_window.h"
#include "ui/main_window.h"
#include "ui/settings_window.h"
#include "ui/toggle_switch.h"
#include "ui_test_support.h"

namespace tessaweave {
namespace {

using test::log_messages;
using test::log_pieces;

// 64 characters long, which is where the 64 asterisks expected of the masked field come from.
constexpr const char* kCode = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

// Carries out deleteLater requests now. Qt holds such deletions back for an event loop, and a test
// body runs outside of one, so processEvents alone would leave a closed dialog alive; asking for
// the DeferredDelete events by type delivers them. The null receiver means the events of all
// objects.
void flush_deletes() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Gives each test a fresh main window with its own home folder, so a code saved by one test cannot
// reach the next.
class DialogTest : public ::testing::Test {
 protected:
  // The order matters: both variables have to be set before the window is constructed, since it
  // takes its code from the environment then. The access code is cleared straight afterwards, so
  // that later code in the process does not find it there.
  DialogTest() {
    platform::set_environment_value(test::kHomeVariable, utf8_from_path(home_.path()));
    platform::set_environment_value("TESSAWEAVE_ACCESS_CODE", kCode);
    window_ = std::make_unique<MainWindow>();
    platform::set_environment_value("TESSAWEAVE_ACCESS_CODE", std::nullopt);
    window_->show();
  }

  // Finds a widget by its object name at any depth below `parent`. ASSERT_NE cannot be used in a
  // function that returns a value, so a missing name is recorded as a failure and null goes back
  // to the caller.
  template <typename T>
  static T* child(QWidget* parent, const char* name) {
    auto* widget = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  // Runs `action` and gives what it printed on standard output.
  template <typename F>
  static std::string printed(F&& action) {
    // The capture takes the whole process's standard output and cannot be nested, so `action` must
    // not call printed() itself. Output of events handled after `action` returns is not included.
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
  }

  // Declared before the window so that it is destroyed after it: the home folder is still there
  // while the window shuts down.
  test::TempDir home_;
  std::unique_ptr<MainWindow> window_;
};

// --- Settings -----------------------------------------------------------------------

TEST_F(DialogTest, SettingsOpensModalWithTheCodeMaskedAndTheSwitchOn) {
  // The QPointer turns null when the dialog is deleted, which is how the end of the test sees that
  // Cancel really disposed of it.
  QPointer<SettingsWindow> dialog = MainWindowTestAccess::open_settings(*window_);
  EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("⚙️ Settings"));
  EXPECT_EQ(dialog->size(), QSize(600, 500));
  EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(QApplication::activeModalWidget(), dialog.data());
  EXPECT_EQ(dialog->parentWidget(), window_.get());
  // The native window must exist before its transient parent can be asked for; that link is what
  // keeps the dialog above the main window.
  ASSERT_NE(dialog->windowHandle(), nullptr);
  EXPECT_EQ(dialog->windowHandle()->transientParent(), window_->windowHandle());

  auto* entry = dialog->api_key_entry();
  EXPECT_EQ(entry->text(), kCode);
  EXPECT_EQ(entry->echoMode(), QLineEdit::Password);
  EXPECT_EQ(entry->placeholderText(), "Enter your Code here");
  // displayText() is what the user sees, text() what the field holds. The mask shows one asterisk
  // for each of the 64 characters, whatever mask character the style would choose.
  EXPECT_EQ(entry->displayText(), QString(64, QLatin1Char('*')));
  EXPECT_TRUE(dialog->notification_switch()->isChecked());
  EXPECT_EQ(dialog->notification_switch()->text(), "Enable notifications");
  EXPECT_EQ(child<QPushButton>(dialog, "show_btn")->text(), QString::fromUtf8("👁️ Show/Hide"));
  EXPECT_EQ(child<QPushButton>(dialog, "save_btn")->text(), QString::fromUtf8("💾 Save"));
  EXPECT_EQ(child<QPushButton>(dialog, "cancel_btn")->text(), QString::fromUtf8("❌ Cancel"));

  QTest::mouseClick(child<QPushButton>(dialog, "cancel_btn"), Qt::LeftButton);
  flush_deletes();
  EXPECT_TRUE(dialog.isNull());
  // Cancel leaves the window with the code it started with.
  EXPECT_EQ(window_->current_api_key(), kCode);
}

// A button's object name and the size it must have once the dialog is laid out.
struct SizeCase {
  const char* name;
  QSize size;
};

// The dialogs' buttons have the widths their tables give and the toolkit's default
// button height, 28; the Code field is at least its 500 px wide.
TEST_F(DialogTest, ButtonsHaveTheirTableSizes) {
  QPointer<SettingsWindow> settings = MainWindowTestAccess::open_settings(*window_);
  // Sizes are read only after the dialog is on screen, because the layout gives the widgets their
  // final geometry when it is shown.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(settings.data()));
  for (const SizeCase& c :
       {SizeCase{"show_btn", {100, 28}}, SizeCase{"save_btn", {150, 28}}, SizeCase{"cancel_btn", {150, 28}}}) {
    EXPECT_EQ(child<QPushButton>(settings, c.name)->size(), c.size) << c.name;
  }
  EXPECT_GE(settings->api_key_entry()->width(), 500);
  EXPECT_EQ(settings->api_key_entry()->height(), 28);
  // Settings is modal to the whole application, so it has to be gone before About is opened over
  // the same window.
  settings->close();
  flush_deletes();

  QPointer<AboutWindow> about = MainWindowTestAccess::open_about(*window_);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(about.data()));
  for (const SizeCase& c :
       {SizeCase{"copy_btn", {200, 28}}, SizeCase{"open_btn", {200, 28}}, SizeCase{"close_btn", {150, 28}}}) {
    EXPECT_EQ(child<QPushButton>(about, c.name)->size(), c.size) << c.name;
  }
  about->close();
}

// Checks both the echo mode and the visible text after each click: the first click shows the 64
// characters in clear, the second brings back 64 asterisks.
TEST_F(DialogTest, ShowHideTwiceMasksTheCodeAgain) {
  auto* dialog = MainWindowTestAccess::open_settings(*window_);
  auto* show = child<QPushButton>(dialog, "show_btn");
  QTest::mouseClick(show, Qt::LeftButton);
  EXPECT_EQ(dialog->api_key_entry()->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(dialog->api_key_entry()->displayText(), kCode);
  QTest::mouseClick(show, Qt::LeftButton);
  EXPECT_EQ(dialog->api_key_entry()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog->api_key_entry()->displayText(), QString(64, QLatin1Char('*')));
  dialog->close();
}

TEST_F(DialogTest, SaveStoresTheTrimmedCodeWithoutPrintingItAndCloses) {
  QPointer<SettingsWindow> dialog = MainWindowTestAccess::open_settings(*window_);
  // Blanks and a tab around the code; what must be stored is the twelve characters between them.
  dialog->api_key_entry()->setText(QStringLiteral("  \t00aa11bb22cc  "));
  // The click is wrapped so that the whole output is compared: an exact match with the one
  // confirmation line proves that the code itself was not printed.
  const std::string out = printed([&] { QTest::mouseClick(child<QPushButton>(dialog, "save_btn"), Qt::LeftButton); });
  EXPECT_EQ(out, "✅ API Key saved\n");
  EXPECT_EQ(window_->current_api_key(), "00aa11bb22cc");
  // The window's log gets its own wording, different from the printed line, and in green.
  EXPECT_EQ(log_messages(*window_).back(), "✅ API Key updated successfully!");
  EXPECT_EQ(log_pieces(*window_).back().color, "#4CAF50");
  flush_deletes();
  EXPECT_TRUE(dialog.isNull());

  // The next dialog shows the saved code, masked, and the switch on again.
  auto* next = MainWindowTestAccess::open_settings(*window_);
  EXPECT_EQ(next->api_key_entry()->text(), "00aa11bb22cc");
  EXPECT_EQ(next->api_key_entry()->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(next->notification_switch()->isChecked());
  next->close();
}

// Return and Enter in the Code field do what Save does; Show/Hide answers only its
// own click, so the code is never shown in clear by a key meant to save it.
TEST_F(DialogTest, ReturnInTheCodeFieldSavesAndLeavesTheCodeMasked) {
  // One key press in the Code field. `closes` stands for success as a whole: the dialog goes away
  // and the trimmed text becomes the stored code; when it is false, both stay as they were.
  struct Case {
    const char* what;
    Qt::Key key;
    const char* typed;
    const char* printed;
    bool closes;
  };
  const Case cases[] = {
      {"return", Qt::Key_Return, " 00aa11bb22cc ", "✅ API Key saved\n", true},
      {"keypad enter", Qt::Key_Enter, "33dd44ee", "✅ API Key saved\n", true},
      {"return on blanks", Qt::Key_Return, "   ", "❌ API Key cannot be empty!\n", false},
  };
  // The cases share one window, so each starts from the code the previous one left: the first
  // stores 00aa11bb22cc, the second replaces it with 33dd44ee, and the third, refused, must leave
  // 33dd44ee in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = window_->current_api_key();
    QPointer<SettingsWindow> dialog = MainWindowTestAccess::open_settings(*window_);
    auto* show = child<QPushButton>(dialog, "show_btn");
    // In a QDialog, push buttons are auto-default unless told otherwise, and Return in a line edit
    // presses the default button. Show/Hide must be neither, or Return would unmask the code.
    EXPECT_FALSE(show->autoDefault());
    EXPECT_FALSE(show->isDefault());
    auto* entry = dialog->api_key_entry();
    entry->setText(QString::fromUtf8(c.typed));
    entry->setFocus();
    // The keypad's Enter is a key of its own in Qt and arrives with the keypad modifier, so it is
    // sent the way a keyboard would send it.
    const std::string out =
        printed([&] { QTest::keyClick(entry, c.key, c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier); });
    EXPECT_EQ(out, c.printed);
    EXPECT_EQ(window_->current_api_key(), c.closes ? QString::fromUtf8(c.typed).trimmed().toStdString() : before);
    flush_deletes();
    EXPECT_EQ(dialog.isNull(), c.closes);
    // Only the refused case gets here. The dialog must still mask its text, and it is closed so
    // that no modal dialog outlives the loop.
    if (!dialog.isNull()) {
      EXPECT_EQ(dialog->api_key_entry()->echoMode(), QLineEdit::Password);
      dialog->close();
      flush_deletes();
    }
  }
}

// The dialog fixture run once for each text that counts as no code at all.
class EmptyCode : public DialogTest, public ::testing::WithParamInterface<const char*> {};

// Save on a blank text must report the same message on standard output and in the log, there in
// red, keep the old code and leave the dialog open.
TEST_P(EmptyCode, IsRefusedAndTheDialogStaysOpen) {
  QPointer<SettingsWindow> dialog = MainWindowTestAccess::open_settings(*window_);
  dialog->api_key_entry()->setText(QString::fromUtf8(GetParam()));
  const std::string out = printed([&] { QTest::mouseClick(child<QPushButton>(dialog, "save_btn"), Qt::LeftButton); });
  EXPECT_EQ(out, "❌ API Key cannot be empty!\n");
  EXPECT_EQ(log_messages(*window_).back(), "❌ API Key cannot be empty!");
  EXPECT_EQ(log_pieces(*window_).back().color, "#F44336");
  EXPECT_EQ(window_->current_api_key(), kCode);
  // Without the flush the next check would prove nothing: a dialog already marked for deletion
  // would still be alive at this point.
  flush_deletes();
  ASSERT_FALSE(dialog.isNull());
  EXPECT_TRUE(dialog->isVisible());
  dialog->close();
}

// The last text is the ideographic space U+3000, which a trim that knows only ASCII blanks would
// accept as a code.
INSTANTIATE_TEST_SUITE_P(Texts, EmptyCode, ::testing::Values("", "   ", " \t \n ", "\u3000"));

// The switch flips on screen but has no effect: no output, no new log line, the same code, and the
// next dialog shows it on again, so its state is not kept.
TEST_F(DialogTest, TheNotificationSwitchChangesNothing) {
  auto* dialog = MainWindowTestAccess::open_settings(*window_);
  const auto lines_before = log_messages(*window_).size();
  const std::string out = printed([&] { QTest::mouseClick(dialog->notification_switch(), Qt::LeftButton); });
  EXPECT_FALSE(dialog->notification_switch()->isChecked());
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(log_messages(*window_).size(), lines_before);
  EXPECT_EQ(window_->current_api_key(), kCode);
  dialog->close();
  flush_deletes();
  auto* next = MainWindowTestAccess::open_settings(*window_);
  EXPECT_TRUE(next->notification_switch()->isChecked());
  next->close();
}

// --- About --------------------------------------------------------------------------

TEST_F(DialogTest, AboutShowsTheProductTextsAtAFixedSizeAndScrolls) {
  QPointer<AboutWindow> dialog = MainWindowTestAccess::open_about(*window_);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.data()));
  EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("ℹ️ About Tessaweave"));
  EXPECT_EQ(dialog->size(), QSize(650, 500));
  // Equal minimum and maximum sizes are what makes the dialog impossible to resize.
  EXPECT_EQ(dialog->minimumSize(), QSize(650, 500));
  EXPECT_EQ(dialog->maximumSize(), QSize(650, 500));
  EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);

  auto text = [&](const char* name) { return child<QLabel>(dialog, name)->text(); };
  EXPECT_EQ(text("title_label"), QString::fromUtf8("🎨 Tessaweave"));
  EXPECT_EQ(text("ar_label"),
            QString::fromUtf8("تيساويف او Tessaweave هو تطبيق احترافي يهدف الى تطوير خطوات المصمم أثناء التصميم "
                              "من ناحية السرعة والأداء مدعوماً بتقنيات الذكاء الصناعي ليمنحك تجربة مفيدة"));
  EXPECT_TRUE(child<QLabel>(dialog, "ar_label")->alignment() & Qt::AlignRight);
  EXPECT_EQ(text("en_label"),
            QString::fromUtf8("Tessaweave is a professional application designed to enhance the design workflow "
                              "with cutting-edge AI technologies, providing increased speed and performance for "
                              "designers."));
  // The divider is text, 70 box-drawing characters in a row, not a drawn line.
  const QString divider(70, QChar(0x2500));
  EXPECT_EQ(text("divider"), divider);
  EXPECT_EQ(text("divider2"), divider);
  EXPECT_EQ(text("telegram_title"), QString::fromUtf8("📱 تابعنا على التلغرام"));
  EXPECT_EQ(text("tg_desc"), QString::fromUtf8("تابع مطور الأداة واحصل على خطط مدفوعة ومجانية من خلال قناة التلغرام"));
  // Compared with the function that supplies the link, so this check holds whatever the link is.
  EXPECT_EQ(text("tg_link_label"), QString::fromStdString(channel_link()));
  EXPECT_EQ(child<QLabel>(dialog, "tg_link_label")->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(child<QPushButton>(dialog, "copy_btn")->text(), QString::fromUtf8("📋 Copy Telegram Link"));
  EXPECT_EQ(child<QPushButton>(dialog, "open_btn")->text(), QString::fromUtf8("🌐 Open in Browser"));
  EXPECT_EQ(child<QPushButton>(dialog, "close_btn")->text(), QString::fromUtf8("❌ Close"));

  // The content is taller than the dialog and scrolls inside it.
  auto* scroll = dialog->main_frame();
#ifdef _WIN32
  // Qt's off-screen platform on Windows finds no fonts (it reads a folder of font files
  // that Windows does not have), so the texts take less room there than on a screen.
  if (QGuiApplication::platformName() == "offscreen") {
    // GTEST_SKIP returns from the test at once, so the dialog is closed and deleted before it.
    QTest::mouseClick(child<QPushButton>(dialog, "close_btn"), Qt::LeftButton);
    flush_deletes();
    GTEST_SKIP() << "the texts' height needs fonts, which the off-screen platform has none of on Windows";
  }
#endif
  // Two views of the same fact: the content is higher than the visible part, and the scroll bar
  // therefore has a range to move in.
  EXPECT_GT(scroll->widget()->height(), scroll->viewport()->height());
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);

  QTest::mouseClick(child<QPushButton>(dialog, "close_btn"), Qt::LeftButton);
  flush_deletes();
  EXPECT_TRUE(dialog.isNull());
}

TEST_F(DialogTest, CopyButtonAndLinkLabelPutTheSameLinkOnTheClipboard) {
  // Built directly with a link of the test's own, so the expected text does not depend on the
  // configured channel. The main window is its parent and so its owner.
  auto* dialog = new AboutWindow(window_.get(), "t.me/example_channel");
  dialog->show();
  // Other text is put on the clipboard first; otherwise a link left there earlier could pass for
  // the result of the click.
  QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
  std::string out = printed([&] { QTest::mouseClick(child<QPushButton>(dialog, "copy_btn"), Qt::LeftButton); });
  EXPECT_EQ(out, "✅ Telegram link copied to clipboard!\n");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "t.me/example_channel");

  QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
  // The label answers to the left button alone: a right click must neither print nor touch the
  // clipboard.
  out = printed([&] { QTest::mouseClick(dialog->tg_link_label(), Qt::RightButton); });
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "something else");
  out = printed([&] { QTest::mouseClick(dialog->tg_link_label(), Qt::LeftButton); });
  EXPECT_EQ(out, "✅ Telegram link copied to clipboard!\n");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "t.me/example_channel");
  EXPECT_TRUE(dialog->isVisible());
  dialog->close();
}

TEST_F(DialogTest, OpenAsksTheBrowserForTheLinkWithTheHttpsScheme) {
  test::BrowserRecorder browser;
  // Qt calls the recorder's slot by its name for https addresses, so no browser is started.
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
  auto* dialog = new AboutWindow(window_.get(), "t.me/example_channel");
  dialog->show();
  QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
  const std::string out = printed([&] { QTest::mouseClick(child<QPushButton>(dialog, "open_btn"), Qt::LeftButton); });
  // The handler is removed before the first ASSERT, which may leave the test early: the recorder
  // is a local object and Qt must not keep a pointer to it.
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  ASSERT_EQ(browser.opened.size(), 1);
  EXPECT_EQ(browser.opened[0], QUrl(QStringLiteral("https://t.me/example_channel")));
  EXPECT_TRUE(out.empty());
  // A request that succeeds must not fall back to copying; the next test covers the failure.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "untouched");
  EXPECT_TRUE(dialog->isVisible());
  dialog->close();
}

TEST_F(DialogTest, AFailedBrowserRequestCopiesTheLinkInstead) {
  // A link that makes no valid web address: the request fails before any browser starts.
  auto* dialog = new AboutWindow(window_.get(), "t.me/bad link");
  dialog->show();
  QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
  const std::string out = printed([&] { QTest::mouseClick(child<QPushButton>(dialog, "open_btn"), Qt::LeftButton); });
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "t.me/bad link");
  // rfind from position 0 is a prefix test: the output has to begin with the error.
  EXPECT_EQ(out.rfind("❌ Failed to open link: ", 0), 0u) << out;
  EXPECT_NE(out.find("https://t.me/bad link"), std::string::npos) << out;
  // The confirmation must come last, on its own line after the error, which shows that copying
  // followed the failed request.
  EXPECT_TRUE(out.ends_with("\n✅ Telegram link copied to clipboard!\n")) << out;
  dialog->close();
}

}  // namespace
}  // namespace tessaweave
