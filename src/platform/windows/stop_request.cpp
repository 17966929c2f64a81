#include "platform/stop_request.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/windows/windows_api.h"

namespace tessaweave::platform {

namespace {

// Windows ends the process soon after a close, logoff or shutdown event's handler returns,
// and at the latest about 5 s after the event; the handler holds it back for less than that
// so that the program can clean up (release its lock) and leave by itself.
constexpr DWORD kCleanupAllowanceMs = 4000;

std::mutex state_mutex;
std::condition_variable arrived;
std::deque<std::string> pending;
// Apart from the queue's lock, which the handler takes: the console may hold its own lock
// while it runs the handlers.
std::mutex setup_mutex;
bool handler_installed = false;

void push(std::string what) {
  {
    std::lock_guard lock(state_mutex);
    pending.push_back(std::move(what));
  }
  arrived.notify_one();
}

const char* name_of(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return "CTRL_C_EVENT";
    case CTRL_BREAK_EVENT:
      return "CTRL_BREAK_EVENT";
    case CTRL_CLOSE_EVENT:
      return "CTRL_CLOSE_EVENT";
    case CTRL_LOGOFF_EVENT:
      return "CTRL_LOGOFF_EVENT";
    case CTRL_SHUTDOWN_EVENT:
      return "CTRL_SHUTDOWN_EVENT";
    default:
      return nullptr;
  }
}

// Runs on a thread the system starts for each event.
BOOL WINAPI on_console_event(DWORD event) {
  const char* name = name_of(event);
  if (name == nullptr) return FALSE;
  push(name);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // Returning lets Windows end the process at once. The program's own exit ends this
    // thread with the rest of the process, normally well within the allowance.
    Sleep(kCleanupAllowanceMs);
  }
  return TRUE;
}

}  // namespace

void prepare_stop_requests() {
  std::lock_guard lock(setup_mutex);
  if (handler_installed) return;
  handler_installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

std::string wait_for_stop_request() {
  std::unique_lock lock(state_mutex);
  arrived.wait(lock, [] { return !pending.empty(); });
  std::string what = std::move(pending.front());
  pending.pop_front();
  return what;
}

void request_stop() { push("request_stop"); }

void end_stop_requests() {
  std::lock_guard lock(setup_mutex);
  if (!handler_installed) return;
  SetConsoleCtrlHandler(on_console_event, FALSE);
  handler_installed = false;
}

}  // namespace tessaweave::platform
