/*
 * Drives the main window as a user, a folder monitor and the jobs would, and checks what it shows.
 * Tests click child widgets found by name or reach inside through Access, then read labels, log
 * pieces and the calls the fixture recorded. Changes reported from other threads are queued, so
 * their effect is checked after process_events(); the file intake differs and runs on the caller's
 * thread. The closing tests run the window's real loop and end it with a close request.
 */
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTime>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/path_text.h"
#include "core/env_settings.h"
#include "platform/environment.h"
#include "support/test_support.h"
#include "ui/about_window.h"
#include "ui/color_button.h"
#include "ui/heartbeat_canvas.h"
#include "ui/settings_window.h"
#include "ui/status_strip.h"
#include "ui/thumbnail_pair.h"
#include "ui_test_support.h"

namespace tessaweave {
namespace {

using test::log_messages;
using test::log_pieces;
using test::process_events;
using Access = MainWindowTestAccess;

// Builds each test's window in a temporary home with a known access code. The callbacks for start,
// stop and folder change just record that they were called, so no monitoring runs behind the
// window.
class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() {
    // The environment is set before the window is constructed, because the window has its access
    // code and default folder from the start.
    platform::set_environment_value(test::kHomeVariable, utf8_from_path(home_.path()));
    platform::set_environment_value("TESSAWEAVE_ACCESS_CODE",
                                    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    window_ = std::make_unique<MainWindow>(
        "Tessaweave v1.0.0", [this](const std::string& folder) { started_.push_back(folder); }, [this] { ++stopped_; },
        [this](const std::string& folder) { folder_changes_.push_back(folder); });
    Access::set_heartbeat_scheduler(*window_, clock_.scheduler());
  }
  // The access code is removed so that it does not carry over to a later test in the same process.
  ~MainWindowTest() override { platform::set_environment_value("TESSAWEAVE_ACCESS_CODE", std::nullopt); }

  // Both the name and the type must match: start_btn is asked for as a QPushButton for its text
  // and as a ColorButton for its colours. A failed lookup is reported with the name and still
  // returns null, so a test that expects a widget to be absent calls findChild() directly.
  template <typename T>
  T* child(const char* name) const {
    auto* widget = window_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QString text(const char* name) const { return child<QLabel>(name)->text(); }
  void click(const char* name) { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }
  // Start needs an existing folder; without one it logs an error and stays stopped.
  void make_watch_folder() { std::filesystem::create_directories(default_watch_folder()); }

  test::TempDir home_;
  test::ManualClock clock_;
  std::vector<std::string> started_;
  int stopped_ = 0;
  std::vector<std::string> folder_changes_;
  // Declared last so that it is destroyed first, while the clock and the lists its callbacks write
  // to still exist.
  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowTest, ShowsItsTextsAndKeepsTheFourHiddenElementsHidden) {
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  QTest::qWait(150);  // the start-up focus step runs at 100 ms

  EXPECT_EQ(window_->windowTitle(), QString::fromUtf8("Tessaweave v1.0.0"));
  EXPECT_EQ(window_->size(), QSize(1000, 600));
  EXPECT_EQ(text("title_label"), QString::fromUtf8("🎨 Tessaweave"));
  EXPECT_EQ(child<QLabel>("title_label")->font().pixelSize(), 24);
  EXPECT_TRUE(child<QLabel>("title_label")->font().bold());
  EXPECT_EQ(child<QPushButton>("settings_top_btn")->text(), QString::fromUtf8("⚙️ Settings"));
  EXPECT_EQ(child<QPushButton>("about_btn")->text(), QString::fromUtf8("ℹ️ About"));
  EXPECT_EQ(child<QPushButton>("start_btn")->text(), QString::fromUtf8("▶️ Start"));
  EXPECT_EQ(child<ColorButton>("start_btn")->fg_color(), "green");
  EXPECT_EQ(child<ColorButton>("start_btn")->hover_color(), "darkgreen");
  EXPECT_EQ(child<QPushButton>("clear_btn")->text(), QString::fromUtf8("🗑️ Clear Log"));
  EXPECT_EQ(text("progress_label"), QString::fromUtf8("Processing Progress:"));
  EXPECT_EQ(text("progress_percent_label"), "0%");
  EXPECT_EQ(text("status_label"), QString::fromUtf8("⭕ Stopped"));
  EXPECT_EQ(text("info_label"),
            QString::fromUtf8("💡 قم بايقاف التطبيق عند عدم الاستخدام للتقليل من استخدام موارد الجهاز"));
  EXPECT_EQ(child<QLabel>("info_label")->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(text("file_count_label"), "File count: 0");
  EXPECT_EQ(text("preview_title"), QString::fromUtf8("📷 Original"));
  EXPECT_EQ(text("preview_label"), QString::fromUtf8("🖼️\nNo Image Yet"));
  EXPECT_EQ(text("processed_title"), QString::fromUtf8("✨ Enhanced"));
  EXPECT_EQ(text("processed_label"), QString::fromUtf8("⏳\nProcessing..."));
  EXPECT_EQ(text("header"), QString::fromUtf8("📋 File Log"));

  for (const char* hidden : {"images_container", "folder_frame"}) {
    EXPECT_FALSE(child<QFrame>(hidden)->isVisible()) << hidden;
  }
  EXPECT_FALSE(child<QLabel>("header")->isVisible());
  EXPECT_FALSE(child<QTextEdit>("log_text")->isVisible());
  EXPECT_FALSE(child<QPushButton>("browse_btn")->isVisible());
  for (const char* shown : {"start_btn", "clear_btn", "settings_top_btn", "about_btn"}) {
    EXPECT_TRUE(child<QPushButton>(shown)->isVisible()) << shown;
  }
  EXPECT_TRUE(child<HeartbeatCanvas>("heartbeat_canvas")->isVisible());
  EXPECT_TRUE(child<QProgressBar>("progress_bar")->isVisible());
  // Clear Log sits to the right of the start/stop button.
  EXPECT_GT(child<QPushButton>("clear_btn")->x(), child<QPushButton>("start_btn")->x());

  // The path is held in two places, the window's state and the hidden entry field, and both must
  // agree.
  EXPECT_EQ(Access::watched_folder(*window_), default_watch_folder().string());
  EXPECT_EQ(child<QLineEdit>("folder_entry")->text().toStdString(), default_watch_folder().string());
  EXPECT_EQ(window_->current_api_key(), "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  ASSERT_EQ(log_messages(*window_).size(), 1u);
  EXPECT_EQ(log_messages(*window_)[0], "Welcome! Select a folder and start processing");
}

// Every widget the size the window's tables give it; buttons without a height of
// their own have the toolkit's default button height, 28.
TEST_F(MainWindowTest, WidgetsHaveTheirTableSizes) {
  window_->show();
  // Layouts give the widgets their final size when the window is shown, so the sizes are read
  // after exposure.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  struct Case {
    const char* name;
    QSize size;
  };
  const Case shown[] = {
      {"settings_top_btn", {100, 28}}, {"about_btn", {100, 28}}, {"start_btn", {150, 40}}, {"clear_btn", {120, 28}}};
  for (const Case& c : shown) {
    EXPECT_EQ(child<QWidget>(c.name)->size(), c.size) << c.name;
  }
  // Hidden widgets are never laid out: their size is fixed at the table's.
  const Case hidden[] = {{"browse_btn", {100, 28}}, {"preview_frame", {140, 140}}, {"processed_frame", {140, 140}}};
  // An equal minimum and maximum is how Qt fixes a widget's size, and both can be read without a
  // layout pass.
  for (const Case& c : hidden) {
    EXPECT_EQ(child<QWidget>(c.name)->minimumSize(), c.size) << c.name;
    EXPECT_EQ(child<QWidget>(c.name)->maximumSize(), c.size) << c.name;
  }
  EXPECT_EQ(child<QWidget>("folder_entry")->minimumWidth(), 500);
  EXPECT_EQ(child<QWidget>("heartbeat_canvas")->height(), 70);
  EXPECT_EQ(child<QWidget>("progress_bar")->height(), 8);
  EXPECT_GE(child<QWidget>("status_frame")->height(), 40);
}

TEST_F(MainWindowTest, AccessCodeStartsEmptyWithoutTheSetting) {
  platform::set_environment_value("TESSAWEAVE_ACCESS_CODE", std::nullopt);
  // A second window is needed, because the fixture's window was built while the code was still
  // set.
  MainWindow window;
  EXPECT_EQ(window.current_api_key(), "");
  EXPECT_EQ(window.windowTitle(), "Tessaweave v1.0.0");
}

TEST_F(MainWindowTest, StartWithAMissingFolderWritesOneErrorLineAndChangesNothing) {
  click("start_btn");
  EXPECT_TRUE(started_.empty());
  EXPECT_FALSE(Access::is_processing(*window_));
  EXPECT_EQ(child<QPushButton>("start_btn")->text(), QString::fromUtf8("▶️ Start"));
  EXPECT_EQ(child<ColorButton>("start_btn")->fg_color(), "green");
  EXPECT_EQ(text("status_label"), QString::fromUtf8("⭕ Stopped"));
  const auto lines = log_messages(*window_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "⚠️ Folder does not exist!");
  EXPECT_EQ(log_pieces(*window_).back().color, "#F44336");
}

TEST_F(MainWindowTest, StartAndStopCallTheirCallbacksOnceEachWithLogLinesInOrder) {
  make_watch_folder();
  const std::string folder = default_watch_folder().string();
  click("start_btn");
  ASSERT_EQ(started_, std::vector<std::string>{folder});
  EXPECT_EQ(stopped_, 0);
  EXPECT_TRUE(Access::is_processing(*window_));
  EXPECT_EQ(child<QPushButton>("start_btn")->text(), QString::fromUtf8("⏸️ Stop"));
  EXPECT_EQ(child<ColorButton>("start_btn")->fg_color(), "red");
  EXPECT_EQ(child<ColorButton>("start_btn")->hover_color(), "darkred");
  EXPECT_EQ(text("status_label"), QString::fromUtf8("🟢 Running"));

  // Progress never touches the monitoring state.
  Access::apply_progress(*window_, 30);
  Access::apply_progress(*window_, 100);
  EXPECT_EQ(child<QPushButton>("start_btn")->text(), QString::fromUtf8("⏸️ Stop"));
  EXPECT_EQ(text("status_label"), QString::fromUtf8("🟢 Running"));

  click("start_btn");
  EXPECT_EQ(started_.size(), 1u);
  EXPECT_EQ(stopped_, 1);
  EXPECT_FALSE(Access::is_processing(*window_));
  EXPECT_EQ(child<QPushButton>("start_btn")->text(), QString::fromUtf8("▶️ Start"));
  EXPECT_EQ(child<ColorButton>("start_btn")->fg_color(), "green");
  EXPECT_EQ(text("status_label"), QString::fromUtf8("⭕ Stopped"));
  EXPECT_EQ(log_messages(*window_),
            (std::vector<std::string>{"Welcome! Select a folder and start processing",
                                      "▶️ Started processing: " + folder, "⏸️ Processing stopped"}));
  const auto pieces = log_pieces(*window_);
  // Each log line gives two pieces, stamp then message, so line n has its message at 2n + 1: the
  // start line (1) at 3 in the green of success, the stop line (2) at 5 in white.
  EXPECT_EQ(pieces[3].color, "#4CAF50");
  EXPECT_EQ(pieces[5].color, "#FFFFFF");
}

TEST_F(MainWindowTest, ClosingWhileRunningStopsOnceAndEndsTheLoopWithoutDestroyingTheWindow) {
  make_watch_folder();
  window_->show();
  click("start_btn");
  // QPointer turns null if the window is destroyed, so the last check can tell without touching
  // freed memory.
  QPointer<MainWindow> alive(window_.get());
  // Queued rather than called, so that the close is handled inside the running loop; a close
  // before the loop is a case of its own, tested below.
  window_->after(0, [this] { window_->close(); });
  window_->mainloop();  // returns only because the close request ended it
  EXPECT_EQ(stopped_, 1);
  EXPECT_EQ(Access::loop_end_count(*window_), 1);
  EXPECT_FALSE(Access::is_processing(*window_));
  // The button and the label are left as they were.
  EXPECT_EQ(child<QPushButton>("start_btn")->text(), QString::fromUtf8("⏸️ Stop"));
  EXPECT_EQ(text("status_label"), QString::fromUtf8("🟢 Running"));
  process_events();
  EXPECT_FALSE(alive.isNull());
}

TEST_F(MainWindowTest, ClosingWhileStoppedEndsTheLoopWithoutTheStopCallback) {
  window_->show();
  window_->after(0, [this] { window_->close(); });
  window_->mainloop();
  // Nothing was started, so closing must not report a stop; the loop still has to end.
  EXPECT_EQ(stopped_, 0);
  EXPECT_EQ(Access::loop_end_count(*window_), 1);
  EXPECT_TRUE(started_.empty());
}

// A close request handled before the loop runs (the window shown and closed while the
// start-up still works) ends the loop as soon as it starts, instead of being lost.
TEST_F(MainWindowTest, ACloseHandledBeforeTheLoopRunsEndsItAtOnce) {
  window_->show();
  window_->close();
  // The close is counted when it is handled, before any loop runs, and must not be counted again
  // when mainloop() finds it waiting.
  EXPECT_EQ(Access::loop_end_count(*window_), 1);
  // Ends the loop after 10 s when the close was lost, so that the test fails instead of hanging.
  bool lost = false;
  QTimer guard;
  guard.setSingleShot(true);
  // exit(0) gets the test out of mainloop() even when the window does not end it; `lost` then
  // tells this way out from the proper one.
  QObject::connect(&guard, &QTimer::timeout, [&lost] {
    lost = true;
    QCoreApplication::exit(0);
  });
  guard.start(10'000);
  window_->mainloop();
  EXPECT_FALSE(lost) << "the close request was lost";
  // Counted once: the next loop runs until its own close.
  window_->after(0, [this] { window_->close(); });
  // The first loop must have used up the early close, or this one would end on it too. The final
  // count of 2 is one for each close. The guard started above is still running and covers this
  // loop as well.
  window_->mainloop();
  EXPECT_FALSE(lost);
  EXPECT_EQ(Access::loop_end_count(*window_), 2);
}

TEST_F(MainWindowTest, ClearLogAfterThreeFilesLeavesOneLineAndACountOfZero) {
  std::thread monitor([this] {
    for (int i = 0; i < 3; ++i) window_->count_new_file();
  });
  // Joining first means that all three changes are queued before process_events() applies them on
  // this thread.
  monitor.join();
  process_events();
  EXPECT_EQ(text("file_count_label"), "File count: 3");
  EXPECT_EQ(Access::status_strip(*window_).file_count(), 3);

  // The second may tick over during the click: with 12:00:00 before and 12:00:01 after, either
  // stamp is right.
  const QTime before = QTime::currentTime();
  click("clear_btn");
  const QTime after = QTime::currentTime();
  EXPECT_EQ(text("file_count_label"), "File count: 0");
  EXPECT_EQ(Access::status_strip(*window_).file_count(), 0);
  const QString log = child<QTextEdit>("log_text")->toPlainText();
  // Anchored at both ends, so the welcome line must be gone and no second line may follow. The
  // stamp is captured to compare it with the clock.
  const auto match = QRegularExpression(QStringLiteral("^\\[(\\d\\d:\\d\\d:\\d\\d)\\] Log cleared\\n$")).match(log);
  ASSERT_TRUE(match.hasMatch()) << log.toStdString();
  const QString stamp = match.captured(1);
  EXPECT_TRUE(stamp == before.toString("HH:mm:ss") || stamp == after.toString("HH:mm:ss")) << stamp.toStdString();
}

TEST_F(MainWindowTest, DefaultLogLevelIsInfo) {
  Access::log_message(*window_, "plain");
  EXPECT_EQ(log_pieces(*window_).back().tag, "info");
}

TEST_F(MainWindowTest, FileEventsGoToTheIntakeOnTheCallersThreadAndChangeNothingElse) {
  std::vector<std::pair<std::string, std::thread::id>> calls;
  // The intake is set before the thread starts, and join() makes the thread's writes to `calls`
  // and monitor_id visible here, so no lock is needed.
  window_->set_intake([&](const std::string& path) { calls.emplace_back(path, std::this_thread::get_id()); });
  std::thread::id monitor_id;
  std::thread monitor([&] {
    monitor_id = std::this_thread::get_id();
    window_->log_file_created("/watch/a.png");
    window_->log_file_modified("/watch/a.png");
    window_->log_file_deleted("/watch/a.png");
  });
  monitor.join();
  process_events();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "/watch/a.png");
  // The path is handed over directly on the monitor's thread, not posted to the UI thread. Three
  // events give one call, and neither the log nor the count changes.
  EXPECT_EQ(calls[0].second, monitor_id);
  EXPECT_EQ(log_messages(*window_).size(), 1u);
  EXPECT_EQ(Access::status_strip(*window_).file_count(), 0);
}

TEST_F(MainWindowTest, BrowseTakesTheChosenFolderAndCancelChangesNothing) {
  std::vector<std::pair<std::string, std::string>> asked;
  // Still empty for the first browse, which stands for a cancelled dialog. The chooser captures it
  // by reference, so setting it later changes the next answer.
  std::string answer;
  Access::set_folder_chooser(*window_, [&](const std::string& title, const std::string& start) {
    asked.emplace_back(title, start);
    return answer;
  });
  Access::browse_folder(*window_);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, "Select a folder to monitor");
  EXPECT_EQ(asked[0].second, default_watch_folder().string());
  EXPECT_EQ(Access::watched_folder(*window_), default_watch_folder().string());
  EXPECT_TRUE(folder_changes_.empty());
  EXPECT_EQ(log_messages(*window_).size(), 1u);

  answer = home_.path().string();
  Access::browse_folder(*window_);
  EXPECT_EQ(Access::watched_folder(*window_), answer);
  EXPECT_EQ(child<QLineEdit>("folder_entry")->text().toStdString(), answer);
  // One entry after two browses: the cancelled one must not report a change.
  EXPECT_EQ(folder_changes_, std::vector<std::string>{answer});
  EXPECT_EQ(log_messages(*window_).back(), "Selected folder: " + answer);

  // Start then monitors the chosen folder.
  click("start_btn");
  EXPECT_EQ(started_, std::vector<std::string>{answer});
}

// --- posting and the pipeline view --------------------------------------------------

TEST_F(MainWindowTest, ChangesPostedFromOtherThreadsApplyOnTheUiThreadInOrder) {
  constexpr int kLines = 200;
  std::atomic<bool> ran_on_ui_thread{true};
  QThread* ui_thread = QThread::currentThread();
  std::thread worker([&] {
    for (int i = 0; i < kLines; ++i) {
      window_->report_log("line " + std::to_string(i), i % 2 ? "success" : "info");
      // Runs from 1 to 99 and round again (i = 98 gives 99, i = 99 gives 1), so 100 comes from the
      // last call alone, and the percentage checked at the end shows that it was applied last.
      window_->report_progress(i % 99 + 1);
      // Captures locals by reference, which holds because process_events() runs the posted calls
      // before the test ends.
      window_->post([&] {
        if (QThread::currentThread() != ui_thread) ran_on_ui_thread = false;
      });
    }
    window_->report_progress(100);
  });
  worker.join();
  // Nothing is applied before the UI thread runs its queue.
  EXPECT_EQ(log_messages(*window_).size(), 1u);
  process_events();
  const auto lines = log_messages(*window_);
  // 200 posted lines and the welcome line, so line i stands at index i + 1.
  ASSERT_EQ(lines.size(), kLines + 1u);
  for (int i = 0; i < kLines; ++i) EXPECT_EQ(lines[i + 1], "line " + std::to_string(i));
  EXPECT_TRUE(ran_on_ui_thread);
  EXPECT_EQ(text("progress_percent_label"), "100%");
  EXPECT_FALSE(Access::progress_panel(*window_).busy());
}

TEST_F(MainWindowTest, PostNeverWaitsForABusyUiThread) {
  std::atomic<bool> posted{false};
  std::thread worker([&] {
    window_->post([] {});
    window_->report_log("from a worker", "info");
    // Reached once both calls have returned. If either waited for the UI thread, the flag would
    // still be false when the five seconds run out.
    posted = true;
  });
  // The UI thread is blocked here while the worker posts.
  EXPECT_TRUE(test::wait_until([&] { return posted.load(); }, std::chrono::seconds(5)));
  worker.join();
}

// Green, blue and alpha stay 255 and the first byte of each pixel is set, so a red of 10 reads
// back as QColor(10, 255, 255). Different reds let a test tell which image is shown. The cast
// makes the size product a std::size_t instead of an int.
RgbaImage solid(int width, int height, std::uint8_t red) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 255)};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) image.pixels[i] = red;
  return image;
}

TEST_F(MainWindowTest, PreviewShowsTheThumbnailAndCreatesItsNameLabelOnce) {
  std::thread intake([this] { window_->show_preview(solid(100, 100, 10), "a_very_long_fil..."); });
  intake.join();
  process_events();
  auto* preview = child<QLabel>("preview_label");
  EXPECT_TRUE(preview->text().isEmpty());
  EXPECT_EQ(preview->pixmap().size(), QSize(100, 100));
  EXPECT_EQ(Access::thumbnails(*window_).current_preview_image().pixelColor(5, 5), QColor(10, 255, 255));
  auto* name = child<QLabel>("preview_name_label");
  EXPECT_EQ(name->text(), "a_very_long_fil...");
  EXPECT_EQ(name->font().pixelSize(), 8);

  // The name comes ready to show: the window sets it as given, whether already shortened or
  // exactly 18 characters long.
  window_->show_preview(solid(100, 100, 20), "exactly_18_chars.p");
  process_events();
  EXPECT_EQ(window_->findChildren<QLabel*>("preview_name_label").size(), 1);
  EXPECT_EQ(name->text(), "exactly_18_chars.p");
  EXPECT_EQ(Access::thumbnails(*window_).current_preview_image().pixelColor(5, 5), QColor(20, 255, 255));

  window_->show_preview_error();
  process_events();
  EXPECT_EQ(preview->text(), QString::fromUtf8("🚫\nPreview\nError"));
  EXPECT_TRUE(preview->pixmap().isNull());
  EXPECT_TRUE(Access::thumbnails(*window_).current_preview_image().isNull());
  // The error replaces the picture but leaves the name of the last preview in place.
  EXPECT_EQ(name->text(), "exactly_18_chars.p");
}

TEST_F(MainWindowTest, ProcessedLabelShowsEachJobStateAndTheResult) {
  auto* processed = child<QLabel>("processed_label");
  const std::pair<JobFailure, const char*> failures[] = {{JobFailure::timeout, "⏱️\nTimeout"},
                                                         {JobFailure::no_connection, "🔌\nNo Connection"},
                                                         {JobFailure::other, "❌\nError"}};
  for (const auto& [failure, expected] : failures) {
    window_->show_failure(failure);
    process_events();
    EXPECT_EQ(processed->text(), QString::fromUtf8(expected));
  }
  // Looked up directly, since child() would record a failure for the missing label. Failures must
  // not create the caption; it is there once a result has been shown.
  EXPECT_EQ(window_->findChild<QLabel*>("processed_name_label"), nullptr);

  window_->report_progress(30);
  window_->show_result(solid(100, 100, 99));
  process_events();
  EXPECT_TRUE(processed->text().isEmpty());
  EXPECT_EQ(processed->pixmap().size(), QSize(100, 100));
  EXPECT_EQ(Access::thumbnails(*window_).current_processed_image().pixelColor(0, 0), QColor(99, 255, 255));
  EXPECT_EQ(text("processed_name_label"), QString::fromUtf8("✨ Enhanced"));
  EXPECT_EQ(log_messages(*window_).back(), "✅ Image enhanced successfully!");
  EXPECT_EQ(log_pieces(*window_).back().color, "#4CAF50");
  // show_result() itself moves the bar from the 30 set above to 100 and ends the busy state;
  // nothing here reports 100.
  EXPECT_EQ(text("progress_percent_label"), "100%");
  EXPECT_FALSE(Access::progress_panel(*window_).busy());

  window_->show_processing();
  process_events();
  EXPECT_EQ(processed->text(), QString::fromUtf8("⏳\nProcessing..."));
  EXPECT_TRUE(processed->pixmap().isNull());
  window_->show_result(solid(100, 100, 1));
  process_events();
  EXPECT_EQ(window_->findChildren<QLabel*>("processed_name_label").size(), 1);
}

TEST_F(MainWindowTest, SettingsAndAboutButtonsOpenANewModalDialogEachTime) {
  window_->show();
  // The click returns while the dialog is still open, so opening it must not block in a nested
  // loop; if it did, the test would hang here.
  click("settings_top_btn");
  auto* first = qobject_cast<SettingsWindow*>(QApplication::activeModalWidget());
  ASSERT_NE(first, nullptr);
  first->close();
  process_events();
  click("settings_top_btn");
  auto* second = qobject_cast<SettingsWindow*>(QApplication::activeModalWidget());
  ASSERT_NE(second, nullptr);
  second->close();
  // Deferred deletion waits for control to return to an event loop, and none runs here, so the
  // delete events are sent explicitly. Otherwise closed dialogs could still be children of the
  // window in the final count.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  click("about_btn");
  auto* about = qobject_cast<AboutWindow*>(QApplication::activeModalWidget());
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->parentWidget(), window_.get());
  about->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window_->findChildren<QDialog*>().size(), 0);
}

}  // namespace
}  // namespace tessaweave
