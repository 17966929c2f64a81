#pragma once
// The application log: one process-wide logger with any number of sinks.
//
// Records are formatted and written on the calling thread; every sink has its own
// lock, so a record reaches a sink whole and lines from different threads never mix.
// Logging calls never throw: a sink that fails reports the failure and the record on
// stderr and the program goes on.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessaweave {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang 14 with libstdc++ 12 (the fuzz builds) lacks SourceLocation; the same
// builtins give the call site.
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          const char* function = __builtin_FUNCTION(),
                                          unsigned line = __builtin_LINE()) noexcept {
    SourceLocation where;
    where.file_ = file;
    where.function_ = function;
    where.line_ = line;
    return where;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr unsigned line() const noexcept { return line_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  unsigned line_ = 0;
};
#endif

enum class LogLevel : int {
  TRACE = 5,
  DEBUG = 10,
  INFO = 20,
  SUCCESS = 25,
  WARNING = 30,
  ERROR = 40,
  CRITICAL = 50,
};

// Name of a known severity ("INFO", "SUCCESS", ...); "Level {n}" for any other number.
std::string level_name(int severity);

struct LogRecord {
  std::chrono::system_clock::time_point time;
  int severity = 0;
  std::string level;     // "DEBUG", "INFO", ...
  std::string name;      // source unit: the file name of the call site without extension
  std::string function;  // bare function name of the call site, without class or signature
  unsigned line = 0;
  std::string message;
};

// "YYYY-MM-DD HH:mm:ss | LEVEL    | name:function:line - message" (no line end).
std::string format_file_line(const LogRecord& record);
// The console line, coloured with ANSI escapes (no line end).
std::string format_console_line(const LogRecord& record);
// Local date "YYYY-MM-DD" of a time point.
std::string local_date(std::chrono::system_clock::time_point time);

// Turns a compiler's function signature into the bare function name
// ("void ns::Cls::start(int)" -> "start").
std::string bare_function_name(std::string_view signature);
// "src/core/file_monitor.cpp" -> "file_monitor".
std::string source_unit_name(std::string_view file_name);

class LogSink {
 public:
  explicit LogSink(int level) : level_(level) {}
  virtual ~LogSink() = default;
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  int level() const { return level_; }
  // Filters by level, then writes under this sink's lock. Never throws.
  void emit(const LogRecord& record);

 protected:
  // Called with the sink's lock held. May throw; emit reports the failure.
  virtual void write(const LogRecord& record) = 0;
  virtual std::string description() const { return "log sink"; }
  // Writes a failure report with the record to stderr; for failures a sink survives.
  void report_failure(std::string_view what, const LogRecord& record) const;

 private:
  std::mutex mutex_;
  int level_;
};

// Writes coloured console lines to stderr.
class ConsoleSink final : public LogSink {
 public:
  explicit ConsoleSink(int level) : LogSink(level) {}

 protected:
  void write(const LogRecord& record) override;
  std::string description() const override { return "console sink"; }
};

class Logger {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static Logger& instance();

  void remove_all_sinks();
  void add_sink(std::shared_ptr<LogSink> sink);

  // The clock that stamps records; tests inject one to cross midnight or age files.
  void set_clock(Clock clock);
  std::chrono::system_clock::time_point now() const;

  void log(int severity, std::string_view message, SourceLocation where);

  void trace(std::string_view m, SourceLocation w = SourceLocation::current()) { log(5, m, w); }
  void debug(std::string_view m, SourceLocation w = SourceLocation::current()) { log(10, m, w); }
  void info(std::string_view m, SourceLocation w = SourceLocation::current()) { log(20, m, w); }
  void success(std::string_view m, SourceLocation w = SourceLocation::current()) { log(25, m, w); }
  void warning(std::string_view m, SourceLocation w = SourceLocation::current()) { log(30, m, w); }
  void error(std::string_view m, SourceLocation w = SourceLocation::current()) { log(40, m, w); }
  void critical(std::string_view m, SourceLocation w = SourceLocation::current()) { log(50, m, w); }

 private:
  Logger();
  mutable std::mutex mutex_;  // guards the sink list and the clock, never held while writing
  std::vector<std::shared_ptr<LogSink>> sinks_;
  Clock clock_;
};

// The process-wide application log.
inline Logger& logger() { return Logger::instance(); }

// A logger with a name bound to it. No format prints the name, so its records look
// like any other; it exists for callers that want to tag their logger.
class BoundLogger {
 public:
  explicit BoundLogger(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  Logger& operator*() const { return logger(); }
  Logger* operator->() const { return &logger(); }

 private:
  std::string name_;
};
BoundLogger get_logger(std::string name);

// Error thrown by setup_logger for a bad level or a log file that cannot be opened.
class LoggerSetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses a level given as text (an exact upper-case level name) or as a non-negative
// whole number; anything else throws LoggerSetupError.
int parse_log_level(const nlohmann::ordered_json& level);

// Removes every sink, adds the console sink at `level` and, when `log_dir` is given,
// the daily and the error log files in it; then logs "Logging system configured".
void setup_logger(const std::optional<std::filesystem::path>& log_dir, const nlohmann::ordered_json& level = "INFO");

}  // namespace tessaweave
