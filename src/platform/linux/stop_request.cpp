#include "platform/stop_request.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

namespace tessaweave::platform {

namespace {

// A self-pipe rather than blocked signals and sigwait: a blocked mask is inherited by every
// child process (a browser, a viewer) and by threads started before it was set, while a
// handler that only writes one byte works whatever the threads and children do.
int wake_pipe[2] = {-1, -1};
std::once_flag pipe_once;
std::mutex setup_mutex;
bool handlers_installed = false;

constexpr unsigned char kRequested = 0;
// SIGHUP: the terminal that started the program was closed; the program ends as it does
// for SIGTERM, cleaning up, instead of being killed where it stands.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void make_pipe() {
  std::call_once(pipe_once, [] {
    // Non-blocking on both ends: the handler must never block on a full pipe (the
    // requests already queued are enough to wake the waiter).
    if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
      throw std::system_error(errno, std::generic_category(), "stop request pipe");
  });
}

void write_byte(unsigned char byte) {
  ssize_t n;
  do {
    n = ::write(wake_pipe[1], &byte, 1);
  } while (n < 0 && errno == EINTR);
}

extern "C" void on_stop_signal(int signo) {
  const int saved = errno;
  write_byte(static_cast<unsigned char>(signo));
  errno = saved;
}

void set_handler(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signo : kSignals) ::sigaction(signo, &action, nullptr);
}

std::string name_of(unsigned char byte) {
  switch (byte) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "request_stop";
  }
}

}  // namespace

void prepare_stop_requests() {
  make_pipe();
  std::lock_guard lock(setup_mutex);
  if (handlers_installed) return;
  set_handler(on_stop_signal);
  handlers_installed = true;
}

std::string wait_for_stop_request() {
  make_pipe();
  for (;;) {
    unsigned char byte = 0;
    if (::read(wake_pipe[0], &byte, 1) == 1) return name_of(byte);
    pollfd readable{wake_pipe[0], POLLIN, 0};
    if (::poll(&readable, 1, -1) < 0 && errno != EINTR)
      throw std::system_error(errno, std::generic_category(), "waiting for a stop request");
  }
}

void request_stop() {
  make_pipe();
  write_byte(kRequested);
}

void end_stop_requests() {
  std::lock_guard lock(setup_mutex);
  if (!handlers_installed) return;
  set_handler(SIG_DFL);
  handlers_installed = false;
}

}  // namespace tessaweave::platform
