// The application object on the offscreen platform: what ends its loop from outside (a
// signal, a stop request) and from inside (a failure escaping an event handler), and a
// second start's request, over the real instance channel, to bring the window up.
#include <gtest/gtest.h>

#include <signal.h>

#include <QTest>
#include <QTimer>
#include <future>
#include <stdexcept>
#include <string>

#include "app/application.h"
#include "app/instance_channel.h"
#include "base/path_text.h"
#include "platform/environment.h"
#include "platform/stop_request.h"
#include "support/test_support.h"
#include "ui/main_window.h"

namespace tessaweave {
namespace {

int argc = 1;
char name[] = "test_application";
char* argv[] = {name, nullptr};

// Each case makes an application of its own, so each also shows that the previous one's
// stop listener left nothing behind that would end the next loop at once.
TEST(Application, StopRequestsEndTheLoopAsAnInterrupt) {
  struct Case {
    const char* name;
    void (*send)();
  };
  const Case cases[] = {
#ifndef _WIN32
      // Windows asks a program to stop through console events, which request_stop stands
      // for; a raised signal there ends the process as the C runtime's default does.
      {"SIGINT", [] { ::raise(SIGINT); }},
      {"SIGTERM", [] { ::raise(SIGTERM); }},
#endif
      {"request_stop", [] { platform::request_stop(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Application app(argc, argv);
    bool still_running = false;
    QTimer::singleShot(200, &app, [&] { still_running = true; });
    QTimer::singleShot(400, &app, [send = c.send] { send(); });
    QTimer::singleShot(10000, &app, [&app] { app.exit(2); });  // the stop never arrived
    EXPECT_EQ(app.exec(), 0);
    EXPECT_TRUE(still_running);
    EXPECT_TRUE(app.interrupted());
    EXPECT_FALSE(app.take_failure());
  }
}

TEST(Application, FailureInAHandlerEndsTheLoopWithItsStack) {
  Application app(argc, argv);
  QTimer::singleShot(0, &app, [] { throw std::runtime_error("handler failed"); });
  EXPECT_EQ(app.exec(), 1);
  EXPECT_FALSE(app.interrupted());
  auto failure = app.take_failure();
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "handler failed");
  }
  EXPECT_NE(app.failure_trace().find("test_application"), std::string::npos) << app.failure_trace();
  EXPECT_FALSE(app.take_failure());
}

// A second start asks from a thread of its own here, as from another process: the
// running instance answers on its UI thread, which the test keeps turning.
TEST(Application, ASecondStartRestoresRaisesAndFocusesTheMinimisedWindow) {
  test::TempDir home;
  platform::set_environment_value(test::kHomeVariable, utf8_from_path(home.path()));
  Application app(argc, argv);
  MainWindow window;
  QWidget other;
  other.show();
  window.showMinimized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.isMinimized(); }, 2000));
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return other.isActiveWindow(); }, 2000));

  const auto lock = home.path() / "AppData" / "Local" / "Temp" / "Tessaweave_single_instance.lock";
  app.listen_for_second_starts(lock);
  // Another lock's start finds nobody there and changes nothing.
  EXPECT_FALSE(InstanceChannel::ask_to_raise(home.path() / "elsewhere.lock", 200));
  EXPECT_TRUE(window.isMinimized());

  auto asked = std::async(std::launch::async, [&] { return InstanceChannel::ask_to_raise(lock); });
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 5000));
  EXPECT_TRUE(asked.get());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isMinimized() && window.isVisible(); }, 2000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, 2000)) << "the window has the focus";
}

TEST(InstanceChannelName, ComesFromTheLockPathAlone) {
  const std::filesystem::path a = "/home/a/AppData/Local/Temp/Tessaweave_single_instance.lock";
  const std::filesystem::path b = "/home/b/AppData/Local/Temp/Tessaweave_single_instance.lock";
  EXPECT_EQ(instance_channel_name(a), instance_channel_name(a));
  EXPECT_EQ(instance_channel_name(a),
            instance_channel_name("/home/a/AppData/Local/./Temp/Tessaweave_single_instance.lock"));
  EXPECT_NE(instance_channel_name(a), instance_channel_name(b));
}

}  // namespace
}  // namespace tessaweave
