// The controller with its real parts: a window on the offscreen platform, a folder
// monitor on a real folder, notices on a private D-Bus session (ctest runs this test
// under dbus-run-session) recorded by a notification server. On Windows the notices are
// recorded where the controller hands them to the notification service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/file_monitor_app.h"
#include "app/single_instance_manager.h"
#include "core/config.h"
#include "core/file_monitor.h"
#include "core/lock_file.h"
#include "core/notifier.h"
#include "image/image_io.h"
#include "notify/desktop_notifications.h"
#include "keeping/originals_store.h"
#include "platform/process_liveness.h"
#include "support/test_support.h"
#include "ui/history_window.h"
#include "ui/main_window.h"
#ifndef _WIN32
#include "support/notification_recorder.h"
#endif

namespace tessaweave {
namespace {

using nlohmann::ordered_json;

#ifdef _WIN32
// A Windows notice is a balloon of the notification-area icon, which a test cannot read
// back: this service takes the controller's notices instead and keeps them in the fields
// the D-Bus recorder writes.
class NoticeRecorder {
 public:
  std::vector<nlohmann::json> notices() const {
    std::lock_guard guard(service_->mutex);
    return service_->notices;
  }
  std::shared_ptr<notify::DesktopNotificationService> service() const { return service_; }

 private:
  struct Service : notify::DesktopNotificationService {
    void show(const notify::DesktopNotice& notice) override {
      std::lock_guard guard(mutex);
      notices.push_back({{"app_name", notice.app_name},
                         {"app_icon", notice.icon_path.value_or("")},
                         {"summary", notice.title},
                         {"body", notice.message},
                         {"expire_timeout", notice.timeout_seconds * 1000}});
    }
    std::mutex mutex;
    std::vector<nlohmann::json> notices;
  };
  std::shared_ptr<Service> service_ = std::make_shared<Service>();
};
#endif

class FileMonitorAppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }

  void SetUp() override {
    std::filesystem::create_directories(base.path());
    std::filesystem::create_directories(watch);
  }

  // A store in the sandbox holding `document` (the defaults when null).
  std::unique_ptr<Config> make_config(const ordered_json& document = nullptr) {
    if (!document.is_null()) test::write_file(base / "config.json", document.dump());
    return std::make_unique<Config>(base.path());
  }

  // What every controller here is made with: on Windows, the recorder's service.
  FileMonitorApp::Options app_options() const {
    FileMonitorApp::Options options;
#ifdef _WIN32
    options.notifications = recorder.service();
#endif
    return options;
  }

  std::unique_ptr<FileMonitorApp> make_app(Config& config) {
    auto app = std::make_unique<FileMonitorApp>(lock, config, app_options());
    capture.emplace();  // setup_logger replaced every sink: record from here on
    return app;
  }

  static void click_start(FileMonitorApp& app) {
    auto* button = app.window().findChild<QPushButton*>("start_btn");
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
  }

  std::vector<std::string> summaries() const {
    std::vector<std::string> out;
    for (const auto& n : recorder.notices()) out.push_back(n["summary"]);
    return out;
  }

  test::TempDir base;
  test::TempDir home;
  std::filesystem::path watch = home / "watch";
  SingleInstanceManager lock{"Tessaweave", home.path()};
#ifdef _WIN32
  NoticeRecorder recorder;
#else
  test::NotificationRecorder recorder{base / "notices.jsonl"};
#endif
  std::optional<test::LogCapture> capture;
};

TEST_F(FileMonitorAppTest, FirstStartDrawsTheIconAndItsNoticesGoWithoutIt) {
  auto config = make_config();
  {
    auto app = make_app(*config);
    const auto header = read_header(base / "assets/icon.ico");
    EXPECT_EQ(header.format, ImageFormat::ICO);
    EXPECT_EQ(header.width, 256);
    EXPECT_FALSE(app->notifier().icon_path().has_value());
    EXPECT_EQ(app->window().windowTitle().toStdString(), "Tessaweave v1.0.0");
  }
  auto app = make_app(*config);
  EXPECT_EQ(app->notifier().icon_path(), (base / "assets" / "icon.ico").string());
  EXPECT_EQ(app->notifier().app_name(), "Tessaweave");
}

TEST_F(FileMonitorAppTest, ConstructionLogsBannerIconAndSuccessInOrder) {
  auto config = make_config();
  // setup_logger replaces sinks, so read what reached the day's log file instead.
  auto app = std::make_unique<FileMonitorApp>(lock, *config, app_options());
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(base / "logs")) {
    if (entry.path().filename().string().rfind("app_", 0) == 0) log = test::read_text(entry.path());
  }
  const std::vector<std::string> expected = {"Logging system configured",    std::string(60, '='),
                                             "Starting Tessaweave v1.0.0",   std::string(60, '='),
                                             "Creating application icon...", "Application initialized successfully"};
  size_t at = 0;
  for (const auto& line : expected) {
    const auto found = log.find(" - " + line + "\n", at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found + 1;
  }
}

// A write-back cut off by a crash left its journal entry: the start puts the original back
// and says so in the day's log.
TEST_F(FileMonitorAppTest, StartRestoresAWriteBackThatWasCutOff) {
  const auto photo = watch / "photo.png";
  test::write_file(photo, "half of the edi");
  const OriginalsStore store(base / "originals");
  const std::string original = "the photo as the user made it";
  const std::string edited = "the whole edit";
  store.begin_write(store.keep(photo, std::vector<std::uint8_t>(original.begin(), original.end())),
                    std::vector<std::uint8_t>(edited.begin(), edited.end()), std::nullopt);
  auto config = make_config();
  auto app = std::make_unique<FileMonitorApp>(lock, *config, app_options());
  EXPECT_EQ(test::read_file(photo), original);
  EXPECT_TRUE(std::filesystem::is_empty(store.journal_folder()));
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(base / "logs")) {
    if (entry.path().filename().string().rfind("app_", 0) == 0) log = test::read_text(entry.path());
  }
  EXPECT_NE(log.find(" - Restored " + std::filesystem::weakly_canonical(photo).string() +
                     " from its kept original after an interrupted write-back\n"),
            std::string::npos)
      << log;
}

TEST_F(FileMonitorAppTest, StartAndStopThroughTheWindowShowTheTwoNotices) {
  auto config = make_config();
  auto app = make_app(*config);
  app->window().findChild<QLineEdit*>("folder_entry")->setText(QString::fromStdString(watch.string()));
  click_start(*app);
  ASSERT_NE(app->monitor(), nullptr);
  EXPECT_TRUE(app->monitor()->is_running());
  EXPECT_EQ(app->monitor()->watch_path(), watch);
  // The default file lists every type, ignores *.tmp and *.temp, and does not recurse.
  EXPECT_EQ(app->monitor()->event_handler().file_types(), std::vector<std::string>{"*"});
  EXPECT_EQ(app->monitor()->event_handler().ignore_patterns(), (std::vector<std::string>{"*.tmp", "*.temp"}));
  click_start(*app);
  EXPECT_FALSE(app->monitor()->is_running());
  EXPECT_EQ(summaries(), (std::vector<std::string>{"🚀 Processing Started", "⏹️ Processing Stopped"}));
  const auto notices = recorder.notices();
  EXPECT_EQ(notices[0]["body"], "Layer processing started");
  EXPECT_EQ(notices[0]["expire_timeout"], 2000);
  EXPECT_EQ(notices[1]["body"], "Layer processing stopped");
  EXPECT_TRUE(capture->contains("INFO", "Starting folder processing: " + watch.string()));
  EXPECT_TRUE(capture->contains("SUCCESS", "Processing started successfully"));
  EXPECT_TRUE(capture->contains("INFO", "Processing stopped"));
}

TEST_F(FileMonitorAppTest, NotificationsSwitchIsReadAsOnOrOff) {
  struct Case {
    ordered_json enabled;
    bool shown;
  };
  for (const Case& c :
       {Case{false, false}, Case{"false", true}, Case{0, false}, Case{ordered_json::array(), false}, Case{1, true}}) {
    SCOPED_TRACE(c.enabled.dump());
    const size_t before = recorder.notices().size();
    auto config = make_config({{"notifications", {{"enabled", c.enabled}}}});
    auto app = make_app(*config);
    app->start_processing(watch.string());
    app->stop_processing();
    EXPECT_EQ(recorder.notices().size() - before, c.shown ? 2u : 0u);
  }
}

TEST_F(FileMonitorAppTest, MissingKeysGiveTheSevenImageTypesAndTheReaderDefaults) {
  auto config = make_config(ordered_json::object());
  auto app = make_app(*config);
  app->start_processing(watch.string());
  ASSERT_TRUE(app->monitor()->is_running());
  EXPECT_EQ(app->monitor()->event_handler().file_types(),
            (std::vector<std::string>{".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp", ".ico"}));
  EXPECT_TRUE(app->monitor()->event_handler().ignore_patterns().empty());
  EXPECT_FALSE(app->monitor()->recursive());
  EXPECT_EQ(test::read_file(base / "config.json"), "{}") << "nothing is added to the file";
}

TEST_F(FileMonitorAppTest, StartWhileRunningStopsFirstAndAFailedStartIsReportedTwiceAndNoticed) {
  auto config = make_config({{"notifications", {{"enabled", false}}}});
  auto app = make_app(*config);
  app->start_processing(watch.string());
  FileMonitor* first = app->monitor();
  app->start_processing(watch.string());
  EXPECT_NE(app->monitor(), first);
  EXPECT_TRUE(app->monitor()->is_running());
  EXPECT_TRUE(recorder.notices().empty());

  test::write_file(home / "a_file", "not a folder");
  capture->clear();
  app->start_processing((home / "a_file").string());
  EXPECT_FALSE(app->monitor() && app->monitor()->is_running());
  const auto records = capture->records();
  const auto errors = std::count_if(records.begin(), records.end(), [](const LogRecord& r) {
    return r.level == "ERROR" && r.message.rfind("Error starting processing: ", 0) == 0;
  });
  EXPECT_EQ(errors, 2) << "once from the monitor, once from the controller";
  ASSERT_EQ(recorder.notices().size(), 1u) << "the error notice ignores the switch";
  EXPECT_EQ(recorder.notices()[0]["summary"], "\u26A0\uFE0F Error");
  EXPECT_EQ(recorder.notices()[0]["body"].get<std::string>().rfind("Error starting processing: ", 0), 0u);
}

// Start with a folder that does not exist does nothing, and says so beyond the hidden
// log view: a line in the application log and the error notice, whatever the switch.
TEST_F(FileMonitorAppTest, StartOnAMissingFolderIsLoggedAndNoticed) {
  auto config = make_config({{"notifications", {{"enabled", false}}}});
  auto app = make_app(*config);
  const std::string missing = (home / "nowhere").string();
  app->window().findChild<QLineEdit*>("folder_entry")->setText(QString::fromStdString(missing));
  click_start(*app);
  EXPECT_EQ(app->monitor(), nullptr);
  EXPECT_TRUE(capture->contains("ERROR", "Error starting processing: Folder does not exist: " + missing));
  ASSERT_EQ(recorder.notices().size(), 1u);
  EXPECT_EQ(recorder.notices()[0]["summary"], "\u26A0\uFE0F Error");
  EXPECT_EQ(recorder.notices()[0]["body"], "Error starting processing: Folder does not exist: " + missing);
}

// Failed edits become notices, those close together one notice; the balance gives one
// notice when it falls below the threshold and another only after it rose above it.
// The reports come from a thread of their own, as the pipeline's do.
TEST_F(FileMonitorAppTest, FailedEditsAndALowBalanceAreNoticed) {
  auto config = make_config({{"notifications", {{"enabled", true}, {"low_balance", 5}}}});
  auto app = make_app(*config);
  auto report = [&](const std::string& name, ActivityState state, std::optional<EditFailure> failure,
                    const std::string& balance = {}) {
    FileActivity a;
    a.file = watch / name;
    a.state = state;
    a.record_id = name;
    a.failure = failure;
    a.balance = balance;
    std::thread([&] { app->window().report_activity(a); }).join();
  };
  report("a.png", ActivityState::failed, EditFailure::balance_used_up);
  report("b.png", ActivityState::failed, EditFailure::timeout);
  report("c.png", ActivityState::failed, EditFailure::no_connection);
  // Newer rows push the failures out of the History window's view.
  for (int i = 0; i < 12; ++i) report("x" + std::to_string(i) + ".png", ActivityState::saved, {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.notices().empty(); }, 8000));
  QTest::qWait(300);
  ASSERT_EQ(recorder.notices().size(), 1u) << "three failures together make one notice";
  EXPECT_EQ(recorder.notices()[0]["summary"], "\u26A0\uFE0F 3 edits failed");
  EXPECT_EQ(recorder.notices()[0]["body"], "a.png, b.png, c.png. 🕘 History says why.");
#ifndef _WIN32
  // A click on it opens the History window at the first of them.
  EXPECT_EQ(recorder.notices()[0]["actions"], (nlohmann::json{"default", "Open"}));
  recorder.click(recorder.notices()[0]["id"].get<std::uint32_t>());
  HistoryWindow* history = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        history = app->window().findChild<HistoryWindow*>();
        return history && history->isVisible();
      },
      5000));
  QListView& list = HistoryWindowTestAccess::list(*history);
  ASSERT_TRUE(QTest::qWaitFor([&] { return HistoryWindowTestAccess::shown_pending(*history).empty(); }, 5000));
  const QModelIndex first_failure = list.model()->index(list.model()->rowCount() - 1, 0);
  ASSERT_EQ(reinterpret_cast<const HistoryEntry*>(first_failure.data(HistoryModel::kEntryRole).value<quintptr>())->name,
            "a.png");
  EXPECT_TRUE(list.viewport()->rect().contains(list.visualRect(first_failure).center())) << "a.png is in view";
#endif

  report("d.png", ActivityState::failed, EditFailure::no_access_code);
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.notices().size() == 2; }, 8000));
  EXPECT_EQ(recorder.notices()[1]["summary"], "\u26A0\uFE0F Edit failed: d.png");
  EXPECT_EQ(recorder.notices()[1]["body"], "No access code: enter it in ⚙️ Settings");

  for (const char* balance : {"6", "4.9", "3", "7", "2"}) report("e.png", ActivityState::saved, {}, balance);
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.notices().size() == 4; }, 8000));
  EXPECT_EQ(summaries(), (std::vector<std::string>{"\u26A0\uFE0F 3 edits failed", "\u26A0\uFE0F Edit failed: d.png",
                                                   "💰 Balance low", "💰 Balance low"}));
  EXPECT_EQ(recorder.notices()[2]["body"], "Your balance is 4.9 SAR: top it up before it runs out");
  EXPECT_EQ(recorder.notices()[3]["body"], "Your balance is 2 SAR: top it up before it runs out");
  ASSERT_TRUE(app->window().history_activity().balance());
  EXPECT_EQ(app->window().history_activity().balance()->text, "2");
}

// A stop cuts off the intake: a file it had not handed to a job yet is in work no more,
// while an edit already under way keeps its row.
TEST_F(FileMonitorAppTest, StopForgetsFilesTheIntakeHadNotHandedOn) {
  auto config = make_config({{"notifications", {{"enabled", false}}}});
  auto app = make_app(*config);
  app->start_processing(watch.string());
  ASSERT_TRUE(app->monitor()->is_running());
  FileActivity settling;
  settling.file = watch / "cut_off.png";
  FileActivity sending;
  sending.file = watch / "sent.png";
  sending.state = ActivityState::sending;
  sending.record_id = "job-1";
  std::thread([&] {
    app->window().report_activity(settling);
    app->window().report_activity(sending);
  }).join();
  app->stop_processing();  // before the reports were applied
  QTest::qWait(100);
  std::vector<std::string> left;
  for (const LiveActivity& e : app->window().history_activity().entries()) left.push_back(e.activity.file.string());
  EXPECT_EQ(left, std::vector<std::string>{(watch / "sent.png").string()});
}

// One watcher per folder across processes: a folder that `tessaweave-cli run` watches is
// refused with the error's log line and notice, and the window's own watch refuses others.
TEST_F(FileMonitorAppTest, AFolderAnotherProgramWatchesIsRefusedAndTheWindowsWatchRefusesOthers) {
  auto config = make_config({{"notifications", {{"enabled", false}}}});
  auto app = make_app(*config);
  WatchFolderLock run("tessaweave-cli run");
  run.acquire(watch);

  app->start_processing(watch.string());
  EXPECT_FALSE(app->monitor() && app->monitor()->is_running());
  const std::string expected = "Error starting processing: " + watch.string() +
                               " is already watched by tessaweave-cli run (process " +
                               std::to_string(platform::current_process_id()) + "): stop it there first";
  EXPECT_TRUE(capture->contains("ERROR", expected));
  ASSERT_EQ(recorder.notices().size(), 1u);
  EXPECT_EQ(recorder.notices()[0]["body"], expected);

  run.release();
  app->start_processing(watch.string());
  ASSERT_TRUE(app->monitor() && app->monitor()->is_running());
  EXPECT_THROW(run.acquire(watch), FolderWatchedError);
  app->stop_processing();
  EXPECT_NO_THROW(run.acquire(watch)) << "stopping lets the folder go";
}

TEST_F(FileMonitorAppTest, FolderChangeIsSavedToTheFile) {
  auto config = make_config();
  auto app = make_app(*config);
  app->on_folder_changed("/tmp/صور");
  EXPECT_EQ(config->get("monitoring.watch_folder"), "/tmp/صور");
  EXPECT_NE(test::read_file(base / "config.json").find("\"watch_folder\": \"/tmp/صور\""), std::string::npos);
  EXPECT_TRUE(capture->contains("INFO", "Folder changed to: /tmp/صور"));

  auto broken = make_config(ordered_json::array());
  auto app2 = make_app(*broken);
  EXPECT_THROW(app2->on_folder_changed("/x"), std::exception) << "a failed set goes back to the window";
}

TEST_F(FileMonitorAppTest, NewFilesAreLoggedHandedToTheWindowAndImageFactsLogged) {
  auto config = make_config();
  auto app = make_app(*config);
  std::vector<std::string> handed;
  app->window().set_intake([&](const std::string& p) { handed.push_back(p); });
  std::filesystem::copy_file(test::fixtures_dir() / "images/photo_640x480.jpg", watch / "photo.JPG");
  std::filesystem::copy_file(test::fixtures_dir() / "images/image.webp", watch / "pic.webp");
  test::write_file(watch / ".jpg", "");
  for (const char* name : {"photo.JPG", "pic.webp", ".jpg"}) app->on_file_created((watch / name).string());
  app->on_file_modified((watch / "photo.JPG").string());
  app->on_file_deleted((watch / "gone.png").string());

  EXPECT_EQ(handed.size(), 3u);
  EXPECT_TRUE(capture->contains("INFO", "New file: " + (watch / "photo.JPG").string()));
  EXPECT_TRUE(capture->contains("DEBUG", "File modified: " + (watch / "photo.JPG").string()));
  EXPECT_TRUE(capture->contains("INFO", "File deleted: " + (watch / "gone.png").string()));
  std::vector<std::string> facts;
  for (const auto& r : capture->records()) {
    if (r.message.rfind("Image info: ", 0) == 0) facts.push_back(r.message);
  }
  EXPECT_EQ(facts, std::vector<std::string>{"Image info: JPEG - 640x480"}) << "only the five suffixes, and a real name";
}

TEST_F(FileMonitorAppTest, CleanupStopsMonitoringOnceAndReleasesTheLock) {
  auto config = make_config();
  auto app = make_app(*config);
  ASSERT_TRUE(lock.acquire_lock());
  app->start_processing(watch.string());
  app->window().on_closing();  // the window's closing handler stops a running monitor first
  app->cleanup();
  EXPECT_FALSE(std::filesystem::exists(lock.lock_file()));
  EXPECT_EQ(summaries(), (std::vector<std::string>{"🚀 Processing Started", "⏹️ Processing Stopped"}));
  const auto lines = capture->lines();
  const auto cleaning = std::find(lines.begin(), lines.end(), "INFO Cleaning up resources...");
  ASSERT_NE(cleaning, lines.end());
  EXPECT_EQ(lines.back(), "INFO Application closed successfully");
}

// A stop that runs into the 5-s limit leaves the monitor's thread inside an intake. That
// thread must touch nothing of the stopped session, of the next one, or of the application
// once it is gone (the sanitizer build checks the last), and must start no job.
TEST_F(FileMonitorAppTest, AnIntakeLeftBehindByAStopTouchesNothingOfTheNextSessionOrTheGoneApp) {
  auto config = make_config({{"notifications", {{"enabled", false}}}});
  struct Blocker {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id blocked_thread;
    bool release = false;
    bool resumed = false;  // the blocked intake has gone on to its next wait
  };
  auto blocker = std::make_shared<Blocker>();
  FileMonitorApp::Options options = app_options();
  // The first wait of the first image blocks until the test releases it; every other
  // wait is skipped.
  options.intake_sleep = [blocker](std::chrono::milliseconds) {
    std::unique_lock guard(blocker->mutex);
    if (blocker->blocked_thread == std::thread::id{}) {
      blocker->blocked_thread = std::this_thread::get_id();
      blocker->changed.notify_all();
      blocker->changed.wait(guard, [&] { return blocker->release; });
    } else if (blocker->blocked_thread == std::this_thread::get_id()) {
      blocker->resumed = true;
      blocker->changed.notify_all();
    }
  };
  auto app = std::make_unique<FileMonitorApp>(lock, *config, options);
  capture.emplace();

  app->start_processing(watch.string());
  std::filesystem::copy_file(test::fixtures_dir() / "images/photo_640x480.jpg", watch / "first.jpg");
  {
    std::unique_lock l(blocker->mutex);
    ASSERT_TRUE(blocker->changed.wait_for(l, std::chrono::seconds(10),
                                          [&] { return blocker->blocked_thread != std::thread::id{}; }));
  }
  const auto before = std::chrono::steady_clock::now();
  app->stop_processing();
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(4900)) << "ran into the limit";
  EXPECT_FALSE(app->monitor()->is_running());

  // A new session works on its own while the old thread still waits.
  app->start_processing(watch.string());
  std::filesystem::copy_file(test::fixtures_dir() / "images/image.webp", watch / "second.webp");
  ASSERT_TRUE(
      test::wait_until([&] { return capture->contains("INFO", "New file: " + (watch / "second.webp").string()); }));
  app->stop_processing();
  app.reset();  // window, jobs and controller are gone; the old thread is still inside its intake

  {
    std::unique_lock l(blocker->mutex);
    blocker->release = true;
    blocker->changed.notify_all();
    ASSERT_TRUE(blocker->changed.wait_for(l, std::chrono::seconds(10), [&] { return blocker->resumed; }));
  }
  // Let it finish: preview, metadata, the image facts, and no job.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (const auto& r : capture->records()) {
    EXPECT_EQ(r.message.find("Image info: JPEG"), std::string::npos) << "the old intake is cut off: " << r.message;
  }
  EXPECT_EQ(test::read_file(watch / "first.jpg"), test::read_file(test::fixtures_dir() / "images/photo_640x480.jpg"));
}

}  // namespace
}  // namespace tessaweave
