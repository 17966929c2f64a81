// The application object on the offscreen platform: what ends its loop from outside (a
// signal, a stop request) and from inside (a failure escaping an event handler).
#include <gtest/gtest.h>

#include <signal.h>

#include <QTimer>
#include <stdexcept>
#include <string>

#include "app/application.h"
#include "platform/stop_request.h"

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

}  // namespace
}  // namespace tessaweave
