// Stop requests: what arrives from outside (signals, console events) and from the program
// itself wakes the one wait, and says what it was.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "platform/stop_request.h"
#include "platform/window_events.h"

#ifdef _WIN32
#include "platform/windows/windows_api.h"
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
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

// A child process that prepares, waits and reports what woke it on `out`; the parent sends
// the signal once the child is ready. The child's exit status tells whether the signal
// ended it instead.
class WaitingChild {
 public:
  explicit WaitingChild(bool end_before_waiting = false) {
    int ready[2];
    int result[2];
    if (::pipe(ready) != 0 || ::pipe(result) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(result[0]);
      platform::prepare_stop_requests();
      if (end_before_waiting) platform::end_stop_requests();
      [[maybe_unused]] auto n = ::write(ready[1], "r", 1);
      const std::string what =
          end_before_waiting ? (::pause(), std::string("not ended")) : platform::wait_for_stop_request();
      n = ::write(result[1], what.data(), what.size());
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(result[1]);
    char byte;
    [[maybe_unused]] auto n = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    result_fd_ = result[0];
  }
  ~WaitingChild() {
    if (result_fd_ >= 0) ::close(result_fd_);
  }
  void send(int signo) const { ::kill(pid_, signo); }
  // What the child wrote, and its wait status.
  std::pair<std::string, int> finish() {
    std::string out;
    char buffer[64];
    for (ssize_t n; (n = ::read(result_fd_, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return {out, status};
  }

 private:
  pid_t pid_ = -1;
  int result_fd_ = -1;
};

TEST(StopRequest, SignalsBecomeRequestsInsteadOfEndingTheProcess) {
  // SIGHUP: the terminal that started the program was closed.
  for (const auto& [signo, name] :
       {SignalCase{SIGINT, "SIGINT"}, SignalCase{SIGTERM, "SIGTERM"}, SignalCase{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    WaitingChild child;
    child.send(signo);
    const auto [what, status] = child.finish();
    EXPECT_EQ(what, name);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(StopRequest, AfterTheEndSignalsEndTheProcessAgain) {
  WaitingChild child(/*end_before_waiting=*/true);
  child.send(SIGTERM);
  const auto [what, status] = child.finish();
  EXPECT_EQ(what, "");
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

#endif

}  // namespace
}  // namespace tessaweave
