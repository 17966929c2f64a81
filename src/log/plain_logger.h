#pragma once
// A small named logger for library code that must stay apart from the application log.
//
// Records are bare message text. Until a handler is set, warnings and errors go to
// stderr, one line each, and everything below WARNING is dropped; nothing ever reaches
// the application's log files. Safe on any thread: the handler is called under the
// logger's lock, so records never interleave.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tessaweave {

class PlainLogger {
 public:
  enum class Level : int { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40 };
  using Handler = std::function<void(Level, std::string_view message)>;

  explicit PlainLogger(std::string name) : name_(std::move(name)) {}
  PlainLogger(const PlainLogger&) = delete;
  PlainLogger& operator=(const PlainLogger&) = delete;

  const std::string& name() const { return name_; }

  void debug(std::string_view message) { log(Level::DEBUG, message); }
  void info(std::string_view message) { log(Level::INFO, message); }
  void warning(std::string_view message) { log(Level::WARNING, message); }
  void error(std::string_view message) { log(Level::ERROR, message); }
  void log(Level level, std::string_view message);

  // Sends every record at `level` or above to `handler` instead of the default output.
  void set_handler(Level level, Handler handler);
  // Back to the default: warnings and errors on stderr, the rest dropped.
  void reset();

  // Writes bare lines to stderr; a handler for set_handler.
  static void write_to_stderr(Level level, std::string_view message);

 private:
  std::string name_;
  std::mutex mutex_;
  Level level_ = Level::WARNING;
  Handler handler_;
};

}  // namespace tessaweave
