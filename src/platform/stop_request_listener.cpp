#include "platform/stop_request_listener.h"

#include "platform/stop_request.h"

namespace tessaweave::platform {

StopRequestListener::StopRequestListener(std::function<void(const std::string&)> on_stop)
    : on_stop_(std::move(on_stop)) {
  prepare_stop_requests();
  thread_ = std::thread([this] {
    for (;;) {
      const std::string what = wait_for_stop_request();
      // Requests are taken in order, so once ending, everything up to the destructor's own
      // wake-up is drained and none is left for a later listener.
      if (ending_.load()) {
        if (what == "request_stop") return;
        continue;
      }
      on_stop_(what);
    }
  });
}

StopRequestListener::~StopRequestListener() {
  end_stop_requests();
  ending_.store(true);
  request_stop();
  thread_.join();
}

}  // namespace tessaweave::platform
