#pragma once
// Stop requests for a program with an event loop: instead of waiting, it is told.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace tessaweave::platform {

// Turns stop requests into calls of `on_stop` (with what came, as wait_for_stop_request()
// names it) while it lives. `on_stop` runs on the listener's own thread: post from there to
// the thread that acts. Destruction stops and joins that thread and gives the signals back to
// the system's default handling. Made and destroyed on one thread, one listener at a time.
class StopRequestListener final {
 public:
  explicit StopRequestListener(std::function<void(const std::string&)> on_stop);
  ~StopRequestListener();
  StopRequestListener(const StopRequestListener&) = delete;
  StopRequestListener& operator=(const StopRequestListener&) = delete;

 private:
  std::function<void(const std::string&)> on_stop_;
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

}  // namespace tessaweave::platform
