#pragma once
// The Qt application object of tessaweave. It turns a failure that escapes an event
// handler into a recorded failure that ends the main loop (Qt cannot carry exceptions
// through its event loop), turns stop requests (Ctrl+C, SIGTERM, SIGHUP; on Windows also the
// console's close, logoff and shutdown) into an interrupt of the loop, runs the cleanup
// before the system ends a logoff or shutdown, and closes a window that another program
// destroyed as its title bar's close would, so that the main window's loss ends the
// application instead of leaving it running unseen. It also brings the main window to the
// front when a second start asks for it through the instance channel.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <exception>
#include <filesystem>
#include <memory>
#include <functional>
#include <string>

#include "platform/stop_request_listener.h"

namespace tessaweave {

class InstanceChannel;

class Application final : public QApplication, private QAbstractNativeEventFilter {
 public:
  Application(int& argc, char** argv);
  ~Application() override;

  bool notify(QObject* receiver, QEvent* event) override;

  // The failure that ended the loop, if any; taking it clears it.
  std::exception_ptr take_failure();
  // The stack at the point where the failure was caught, one frame per line.
  const std::string& failure_trace() const { return failure_trace_; }
  // True once an interrupt (Ctrl+C, SIGTERM, the session's end) has ended the loop.
  bool interrupted() const { return interrupted_; }
  // What must be done before the process ends when the session ends under it (Windows
  // logoff or shutdown), where main() is never returned to. Runs on the UI thread.
  void set_session_end_cleanup(std::function<void()> cleanup);
  // Listens for second starts that meet at `lock_file` (the lock this process holds) and
  // brings the main window to the front for each: shown, restored when minimised, raised
  // and given the focus.
  void listen_for_second_starts(const std::filesystem::path& lock_file);
  // The main window (and a dialog open over it) brought to the front, as for a second start.
  void bring_main_window_to_front();

 private:
  void on_stop_request();
  bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

  std::exception_ptr failure_;
  std::string failure_trace_;
  bool interrupted_ = false;
  std::function<void()> session_end_cleanup_;
  platform::StopRequestListener stop_listener_;
  std::unique_ptr<InstanceChannel> instance_channel_;
};

}  // namespace tessaweave
