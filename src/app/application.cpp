#include "app/application.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdlib>
#include <memory>

#include "platform/window_events.h"

namespace tessaweave {

namespace {

int signal_pipe[2] = {-1, -1};

extern "C" void forward_signal(int signo) {
  const unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] const auto n = ::write(signal_pipe[1], &byte, 1);
}

std::string current_trace() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
  std::string trace;
  for (int i = 0; symbols && i < count; ++i) {
    trace += "  ";
    trace += symbols.get()[i];
    trace += '\n';
  }
  return trace;
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    signal_notifier_ = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, this);
    QObject::connect(signal_notifier_, &QSocketNotifier::activated, this, [this] { on_signal(); });
    struct sigaction action {};
    action.sa_handler = forward_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
  }
  installNativeEventFilter(this);
}

Application::~Application() {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
}

void Application::on_signal() {
  unsigned char byte;
  while (::read(signal_pipe[0], &byte, 1) == 1) {
  }
  interrupted_ = true;
  exit(0);  // ends every event loop of the UI thread, the window's too
}

bool Application::nativeEventFilter(const QByteArray& event_type, void* message, qintptr*) {
  const auto destroyed =
      platform::destroyed_window(std::string_view(event_type.constData(), event_type.size()), message);
  if (!destroyed) return false;
  // Qt destroys a window of its own only after its widget is gone, so a widget that
  // still has this window lost it to another program.
  for (QWidget* widget : topLevelWidgets()) {
    if (widget->internalWinId() != *destroyed) continue;
    QMetaObject::invokeMethod(
        widget,
        [widget = QPointer<QWidget>(widget)] {
          if (widget) widget->close();
        },
        Qt::QueuedConnection);
  }
  return false;
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    if (!failure_) {
      failure_ = std::current_exception();
      failure_trace_ = current_trace();
    }
    exit(1);
    return false;
  }
}

std::exception_ptr Application::take_failure() {
  auto failure = failure_;
  failure_ = nullptr;
  return failure;
}

}  // namespace tessaweave
