// Stop requests: what arrives from outside (signals, console events) and from the program
// itself wakes the one wait, and says what it was.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/stop_request.h"
#include "platform/window_events.h"

#ifdef _WIN32
#include "platform/windows/windows_api.h"
#else
#include <signal.h>

#include <filesystem>
#include <iostream>
#include <vector>

#include "platform/child_process.h"
#include "support/child_role.h"
#include "support/test_files.h"
#endif

namespace tessaweave {
namespace {

using namespace std::chrono_literals;

TEST(StopRequest, RequestFromAnotherThreadWakesTheWait) {
  platform::prepare_stop_requests();
  std::thread requester([] {
    std::this_thread::sleep_for(100ms);
    platform::request_stop();
  });
  EXPECT_EQ(platform::wait_for_stop_request(), "request_stop");
  requester.join();
}

TEST(StopRequest, RequestsMadeWhileNobodyWaitsAreEachKeptForOneWait) {
  platform::request_stop();
  platform::request_stop();
  EXPECT_EQ(platform::wait_for_stop_request(), "request_stop");
  EXPECT_EQ(platform::wait_for_stop_request(), "request_stop");
  // Nothing is left over: the next wait blocks until the next request.
  std::thread requester([] {
    std::this_thread::sleep_for(100ms);
    platform::request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::wait_for_stop_request(), "request_stop");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 90ms);
  requester.join();
}

#ifdef _WIN32

// A GUI program gets logoff and shutdown as window messages, not console events.
TEST(SessionEnd, OnlyAnEndSessionThatIsNotCancelledEndsTheProgram) {
  struct Case {
    const char* name;
    const char* event_type;
    UINT message;
    WPARAM wparam;
    bool ending;
  };
  const Case cases[] = {
      {"logoff or shutdown going ahead", "windows_generic_MSG", WM_ENDSESSION, TRUE, true},
      {"cancelled by another program", "windows_generic_MSG", WM_ENDSESSION, FALSE, false},
      {"only asked", "windows_generic_MSG", WM_QUERYENDSESSION, 0, false},
      {"another message", "windows_generic_MSG", WM_CLOSE, TRUE, false},
      {"another event kind", "windows_dispatcher_MSG_other", WM_ENDSESSION, TRUE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MSG msg{};
    msg.message = c.message;
    msg.wParam = c.wparam;
    EXPECT_EQ(platform::session_ending(c.event_type, &msg), c.ending);
  }
  EXPECT_FALSE(platform::session_ending("windows_generic_MSG", nullptr));
}

#else

struct SignalCase {
  int signo;
  const char* name;
};

// Prepares, says "ready", waits and prints what woke it. With "end" it gives the signals
// back first and then only sleeps: a signal must end it.
TW_CHILD_ROLE(stop_waiter) {
  platform::prepare_stop_requests();
  const bool end_before_waiting = !arguments.empty() && arguments[0] == "end";
  if (end_before_waiting) platform::end_stop_requests();
  std::cout << "ready" << std::endl;
  if (end_before_waiting) {
    std::this_thread::sleep_for(std::chrono::minutes(5));
    std::cout << "not ended" << std::endl;
  } else {
    std::cout << platform::wait_for_stop_request() << std::endl;
  }
  return 0;
}

// The waiter, ready for the signal, and its output file.
struct WaitingChild {
  explicit WaitingChild(const std::filesystem::path& output, std::vector<std::string> arguments = {})
      : child(test::start_child_role("stop_waiter", arguments, options(output))) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline &&
           (!std::filesystem::exists(output) || test::read_file(output).find("ready\n") == std::string::npos)) {
      std::this_thread::sleep_for(5ms);
    }
  }
  static platform::ChildOptions options(const std::filesystem::path& output) {
    platform::ChildOptions o;
    o.output = output;
    return o;
  }
  platform::ChildProcess child;
};

TEST(StopRequest, SignalsBecomeRequestsInsteadOfEndingTheProcess) {
  // SIGHUP: the terminal that started the program was closed.
  for (const auto& [signo, name] :
       {SignalCase{SIGINT, "SIGINT"}, SignalCase{SIGTERM, "SIGTERM"}, SignalCase{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    WaitingChild waiting(dir.path() / "out.txt");
    ::kill(static_cast<pid_t>(waiting.child.id()), signo);
    const auto end = waiting.child.wait();
    EXPECT_EQ(test::read_file(dir.path() / "out.txt"), std::string("ready\n") + name + "\n");
    EXPECT_EQ(end.signal, 0) << "ended by the signal";
    EXPECT_TRUE(end.exited_with(0));
  }
}

TEST(StopRequest, AfterTheEndSignalsEndTheProcessAgain) {
  test::TempDir dir;
  WaitingChild waiting(dir.path() / "out.txt", {"end"});
  ::kill(static_cast<pid_t>(waiting.child.id()), SIGTERM);
  const auto end = waiting.child.wait();
  EXPECT_EQ(test::read_file(dir.path() / "out.txt"), "ready\n");
  EXPECT_FALSE(end.code.has_value());
  EXPECT_EQ(end.signal, SIGTERM);
}

#endif

}  // namespace
}  // namespace tessaweave
