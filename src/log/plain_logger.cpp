#include "log/plain_logger.h"

#include <cstdio>

namespace tessaweave {

void PlainLogger::log(Level level, std::string_view message) {
  std::lock_guard lock(mutex_);
  if (static_cast<int>(level) < static_cast<int>(level_)) return;
  if (handler_) {
    try {
      handler_(level, message);
    } catch (...) {
      // A failing handler must not turn a log call into a failure of the caller.
    }
  } else {
    write_to_stderr(level, message);
  }
}

void PlainLogger::set_handler(Level level, Handler handler) {
  std::lock_guard lock(mutex_);
  level_ = level;
  handler_ = std::move(handler);
}

void PlainLogger::reset() {
  std::lock_guard lock(mutex_);
  level_ = Level::WARNING;
  handler_ = nullptr;
}

void PlainLogger::write_to_stderr(Level, std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace tessaweave
