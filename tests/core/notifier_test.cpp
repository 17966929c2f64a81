// Notices go through a real private D-Bus session (ctest runs this test under
// dbus-run-session) to a recording notification server written in Python.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <nlohmann/json.hpp>

#include "core/notifier.h"
#include "support/notification_recorder.h"
#include "support/test_support.h"

namespace tessaweave {
namespace {

using nlohmann::json;

using RecordingServer = test::NotificationRecorder;

class NotifierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QCoreApplication keeps references to argc and argv for as long as it lives, so they are
    // static. Qt allows one application object per process, hence the check for an existing one;
    // it is not deleted.
    static int argc = 1;
    static char name[] = "test_notifier";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }
  test::TempDir dir;
  test::LogCapture log;
};

TEST_F(NotifierTest, DeliversEveryNoticeWithTitleMessageAppIconAndTimeout) {
  RecordingServer server(dir / "notices.jsonl");
  std::filesystem::create_directories(dir / "base/assets");
  // The icon has to exist before the Notifier is built, which looks for assets/icon.ico under its
  // base folder at that point.
  test::write_file(dir / "base/assets/icon.ico", "icon");
  const std::string icon = (dir / "base/assets/icon.ico").string();

  Notifier notifier("Tessaweave", nullptr, dir / "base");
  ASSERT_EQ(notifier.icon_path(), icon);
  // The timeout is given in seconds and sent in milliseconds: 2 arrives as 2000.
  notifier.show_notification("🚀 Processing Started", "Layer processing started", 2);
  notifier.notify_file_created("/some/folder/photo.png");
  notifier.notify_file_modified("/some/folder/photo.png");
  // The body carries only the last part of the path. A backslash has to count as a separator here
  // too, so this becomes "photo.png".
  notifier.notify_file_deleted("C:\\Users\\me\\photo.png");
  notifier.notify_error("Error starting processing: boom\nsecond line");
  notifier.notify_success("done");
  // An icon passed with the call takes the place of the notifier's own.
  notifier.show_notification("t", "m", 5, "/other/icon.png");

  struct Expected {
    const char* summary;
    const char* body;
    int timeout_ms;
    std::string icon;
  };
  // One row for each call above, in the same order, since the rows are compared by index. The
  // notify_ calls take no timeout, so their rows fix the built-in ones, from 3 s for a modified
  // file to 7 s for an error.
  const std::vector<Expected> expected = {
      {"🚀 Processing Started", "Layer processing started", 2000, icon},
      {"📁 New File", "Added: photo.png", 5000, icon},
      {"\u270F\uFE0F Modified", "Modified: photo.png", 3000, icon},
      {"\U0001F5D1\uFE0F Deleted", "Deleted: photo.png", 3000, icon},
      {"\u26A0\uFE0F Error", "Error starting processing: boom\nsecond line", 7000, icon},
      {"✅ Success", "done", 4000, icon},
      {"t", "m", 5000, "/other/icon.png"},
  };
  const auto notices = server.notices();
  ASSERT_EQ(notices.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(notices[i]["app_name"], "Tessaweave");
    EXPECT_EQ(notices[i]["summary"], expected[i].summary);
    EXPECT_EQ(notices[i]["body"], expected[i].body);
    EXPECT_EQ(notices[i]["expire_timeout"], expected[i].timeout_ms);
    EXPECT_EQ(notices[i]["app_icon"], expected[i].icon);
  }
  EXPECT_TRUE(log.contains("DEBUG", "Notification sent: 🚀 Processing Started - Layer processing started"));
}

TEST_F(NotifierTest, WithoutIconFileNoticesCarryNoIconAndDefaultNameIsFileMonitor) {
  RecordingServer server(dir / "notices.jsonl");
  Notifier notifier("File Monitor", nullptr, dir.path());
  EXPECT_FALSE(notifier.icon_path().has_value());
  // An icon made after construction is not picked up.
  std::filesystem::create_directories(dir / "assets");
  test::write_file(dir / "assets/icon.ico", "icon");
  notifier.show_notification("title", "message");
  const auto notices = server.notices();
  ASSERT_EQ(notices.size(), 1u);
  // A missing icon is sent as an empty string, because the field is always part of the D-Bus call.
  EXPECT_EQ(notices[0]["app_icon"], "");
  EXPECT_EQ(notices[0]["app_name"], "File Monitor");
  EXPECT_EQ(Notifier().app_name(), "File Monitor");
}

TEST_F(NotifierTest, DisabledNotifierShowsAndLogsNothingUntilEnabled) {
  RecordingServer server(dir / "notices.jsonl");
  Notifier notifier("Tessaweave", nullptr, dir.path());
  notifier.disable();
  notifier.disable();
  notifier.notify_error("x");
  notifier.show_notification("a", "b");
  EXPECT_TRUE(server.notices().empty());
  // The whole log is compared, so this also shows that the two suppressed notices left no line.
  // disable() logs on each call, even when nothing changes.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO Notifications disabled", "INFO Notifications disabled"}));
  notifier.enable();
  notifier.notify_success("back");
  EXPECT_EQ(server.notices().size(), 1u);
  EXPECT_TRUE(log.contains("INFO", "Notifications enabled"));
}

TEST_F(NotifierTest, MissingDaemonGivesOneErrorLinePerNotice) {
  // No RecordingServer is made here, so nobody on the private bus answers to the notification
  // service. The failure must end in the log and not reach the caller as an exception.
  Notifier notifier("Tessaweave", nullptr, dir.path());
  notifier.show_notification("a", "b");
  notifier.notify_error("c");
  const auto records = log.records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.level, "ERROR");
    // rfind() from position 0 tests for a prefix; the rest of the line is the error's own text and
    // is left open.
    EXPECT_EQ(r.message.rfind("Error sending notification: ", 0), 0u) << r.message;
  }
}

TEST_F(NotifierTest, HungDaemonDoesNotFreezeTheCallerForD_BusDefaultTimeout) {
  RecordingServer server(dir / "notices.jsonl", /*silent=*/true);
  Notifier notifier("Tessaweave", nullptr, dir.path());
  const auto start = std::chrono::steady_clock::now();
  notifier.show_notification("a", "b");
  // Taken before the server is asked for its notices, so that only the blocked call is measured.
  const auto waited = std::chrono::steady_clock::now() - start;
  // The call did arrive, but without a reply it counts as failed and leaves a single ERROR line.
  EXPECT_EQ(server.notices().size(), 1u);
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].level, "ERROR");
  // D-Bus's own default would block for 25 s.
  EXPECT_LT(waited, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tessaweave
