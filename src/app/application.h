#pragma once
// The Qt application object of tessaweave. It turns a failure that escapes an event
// handler into a recorded failure that ends the main loop (Qt cannot carry exceptions
// through its event loop), turns SIGINT and SIGTERM into an interrupt of the loop, and
// closes a window that another program destroyed as its title bar's close would, so
// that the main window's loss ends the application instead of leaving it running unseen.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <exception>
#include <string>

class QSocketNotifier;

namespace tessaweave {

class Application final : public QApplication, private QAbstractNativeEventFilter {
 public:
  Application(int& argc, char** argv);
  ~Application() override;

  bool notify(QObject* receiver, QEvent* event) override;

  // The failure that ended the loop, if any; taking it clears it.
  std::exception_ptr take_failure();
  // The stack at the point where the failure was caught, one frame per line.
  const std::string& failure_trace() const { return failure_trace_; }
  // True once an interrupt (Ctrl+C, SIGTERM) has ended the loop.
  bool interrupted() const { return interrupted_; }

 private:
  void on_signal();
  bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

  std::exception_ptr failure_;
  std::string failure_trace_;
  bool interrupted_ = false;
  QSocketNotifier* signal_notifier_ = nullptr;
};

}  // namespace tessaweave
