#include "app/application.h"

#include <QPointer>
#include <QWidget>

#include "app/instance_channel.h"
#include "platform/foreground_window.h"
#include "platform/stack_trace.h"
#include "platform/window_events.h"
#include "ui/main_window.h"

namespace tessaweave {

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv), stop_listener_([this](const std::string&) {
        QMetaObject::invokeMethod(
            this, [this] { on_stop_request(); }, Qt::QueuedConnection);
      }) {
  installNativeEventFilter(this);
}

Application::~Application() = default;

void Application::on_stop_request() {
  interrupted_ = true;
  exit(0);  // ends every event loop of the UI thread, the window's too
}

void Application::set_session_end_cleanup(std::function<void()> cleanup) { session_end_cleanup_ = std::move(cleanup); }

void Application::listen_for_second_starts(const std::filesystem::path& lock_file) {
  instance_channel_ = std::make_unique<InstanceChannel>(lock_file, [this] { bring_main_window_to_front(); });
}

void Application::bring_main_window_to_front() {
  for (QWidget* widget : topLevelWidgets()) {
    auto* window = qobject_cast<MainWindow*>(widget);
    if (!window) continue;
    window->deiconify();
    window->lift();
    window->focus_force();
    platform::set_foreground_window(static_cast<std::uintptr_t>(window->winId()));
  }
  // A dialog open over the window keeps the input: it comes to the front with it.
  if (QWidget* modal = activeModalWidget()) {
    modal->raise();
    modal->activateWindow();
  }
}

bool Application::nativeEventFilter(const QByteArray& event_type, void* message, qintptr*) {
  const std::string_view type(event_type.constData(), event_type.size());
  if (platform::session_ending(type, message)) {
    // The system ends the process soon after this returns, without returning to main():
    // clean up here, once, though each top-level window gets the message.
    if (!interrupted_) {
      interrupted_ = true;
      if (session_end_cleanup_) session_end_cleanup_();
      exit(0);
    }
    return false;
  }
  const auto destroyed = platform::destroyed_window(type, message);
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
      failure_trace_ = platform::current_stack_trace();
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
