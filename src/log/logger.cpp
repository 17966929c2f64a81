#include "log/logger.h"

#include <cstdio>
#include <ctime>
#include <exception>

#include <fmt/format.h>

#include "base/display_text.h"
#include "platform/local_time.h"

namespace tessaweave {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kCyan = "\x1b[36m";

std::string_view level_style(int severity) {
  switch (severity) {
    case 10:
      return "\x1b[34m\x1b[1m";  // debug: blue, bold
    case 20:
      return "\x1b[1m";  // info: default colour, bold
    case 25:
      return "\x1b[32m\x1b[1m";  // success: green, bold
    case 30:
      return "\x1b[33m\x1b[1m";  // warning: yellow, bold
    case 40:
      return "\x1b[31m\x1b[1m";  // error: red, bold
    case 50:
      return "\x1b[41m\x1b[1m";  // critical: red background, bold
    case 5:
      return "\x1b[36m\x1b[1m";  // trace: cyan, bold
    default:
      return "";
  }
}

std::tm local_tm(std::chrono::system_clock::time_point time) {
  return platform::local_time(std::chrono::system_clock::to_time_t(time));
}

std::string local_timestamp(std::chrono::system_clock::time_point time) {
  // Records come in bursts within one second: keep the last second's text per thread.
  thread_local std::time_t cached_second = -1;
  thread_local std::string cached_text;
  const std::time_t second = std::chrono::system_clock::to_time_t(time);
  if (second != cached_second || cached_text.empty()) {
    const std::tm tm = local_tm(time);
    cached_text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                              tm.tm_hour, tm.tm_min, tm.tm_sec);
    cached_second = second;
  }
  return cached_text;
}

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string level_name(int severity) {
  switch (severity) {
    case 5:
      return "TRACE";
    case 10:
      return "DEBUG";
    case 20:
      return "INFO";
    case 25:
      return "SUCCESS";
    case 30:
      return "WARNING";
    case 40:
      return "ERROR";
    case 50:
      return "CRITICAL";
    default:
      return fmt::format("Level {}", severity);
  }
}

std::string local_date(std::chrono::system_clock::time_point time) {
  const std::tm tm = local_tm(time);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

namespace {

// The message with its control characters but the line feed escaped: outside text in a
// record (a file name, an address) cannot drive the terminal or overwrite the line. A
// record may still span lines (a trace); outside text that arrives with line breaks of
// its own (a service's words) is escaped whole before it gets here.
std::string shown_message(std::string_view message) {
  std::string out;
  for (std::size_t start = 0;;) {
    const std::size_t end = message.find('\n', start);
    out += escape_control_characters(message.substr(start, end - start));
    if (end == std::string_view::npos) return out;
    out += '\n';
    start = end + 1;
  }
}

}  // namespace

std::string format_file_line(const LogRecord& r) {
  return fmt::format("{} | {:<8} | {}:{}:{} - {}", local_timestamp(r.time), r.level, r.name, r.function, r.line,
                     shown_message(r.message));
}

std::string format_console_line(const LogRecord& r) {
  const std::string_view style = level_style(r.severity);
  return fmt::format("{}{}{} | {}{:<8}{} | {}{}{}:{}{}{} - {}{}{}", kGreen, local_timestamp(r.time), kReset, style,
                     r.level, kReset, kCyan, r.name, kReset, kCyan, r.function, kReset, style, shown_message(r.message),
                     kReset);
}

std::string bare_function_name(std::string_view sig) {
  // g++ writes e.g. "void tessaweave::Cls::run(int) [with T = int]" or
  // "tessaweave::{anonymous}::helper()" or "Cls::run()::<lambda()>".
  std::string s(sig);
  if (auto with = s.find(" [with "); with != std::string::npos) s.erase(with);
  for (std::string_view anon : {"(anonymous namespace)", "{anonymous}"}) {
    for (auto p = s.find(anon); p != std::string::npos; p = s.find(anon)) s.replace(p, anon.size(), "anon");
  }
  // The name ends at the first '(' outside template brackets that is not part of "operator()".
  int depth = 0;
  size_t end = s.size();
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '<')
      ++depth;
    else if (c == '>' && depth > 0)
      --depth;
    else if (c == '(' && depth == 0) {
      if (i >= 8 && s.compare(i - 8, 8, "operator") == 0 && i + 1 < s.size() && s[i + 1] == ')') {
        ++i;
        continue;
      }
      end = i;
      break;
    }
  }
  std::string head = s.substr(0, end);
  // Drop the return type and qualifiers: keep what follows the last space outside brackets.
  depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '<')
      ++depth;
    else if (head[i] == '>' && depth > 0)
      --depth;
    else if (head[i] == ' ' && depth == 0)
      start = i + 1;
  }
  head = head.substr(start);
  // Keep the last scope component, ignoring "::" inside template arguments.
  depth = 0;
  size_t last = 0;
  for (size_t i = 0; i + 1 < head.size(); ++i) {
    if (head[i] == '<')
      ++depth;
    else if (head[i] == '>' && depth > 0)
      --depth;
    else if (depth == 0 && head[i] == ':' && head[i + 1] == ':')
      last = i + 2;
  }
  head = head.substr(last);
  if (auto lt = head.find('<'); lt != std::string::npos && head.rfind("operator", 0) != 0) head.erase(lt);
  return head.empty() ? std::string(sig) : head;
}

std::string source_unit_name(std::string_view file_name) {
  auto slash = file_name.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  if (auto dot = base.find('.'); dot != std::string_view::npos) base = base.substr(0, dot);
  return std::string(base);
}

void LogSink::emit(const LogRecord& record) {
  if (record.severity < level_) return;
  std::lock_guard lock(mutex_);
  try {
    write(record);
  } catch (const std::exception& e) {
    report_failure(e.what(), record);
  } catch (...) {
    report_failure("unknown failure", record);
  }
}

void LogSink::report_failure(std::string_view what, const LogRecord& record) const {
  try {
    write_stderr(fmt::format("--- Logging error in {} ---\n{}\nRecord was: {}\n--- End of logging error ---\n",
                             description(), what, format_file_line(record)));
  } catch (...) {
    // Nothing is left to report to.
  }
}

void ConsoleSink::write(const LogRecord& record) {
  std::string line = format_console_line(record);
  line.push_back('\n');
  if (std::fwrite(line.data(), 1, line.size(), stderr) != line.size() || std::fflush(stderr) != 0) {
    throw std::runtime_error("cannot write to the standard error stream");
  }
}

Logger::Logger() : clock_([] { return std::chrono::system_clock::now(); }) {}

Logger& Logger::instance() {
  // Never destroyed: threads may still log while static objects are torn down at exit.
  static Logger* instance = new Logger();
  return *instance;
}

void Logger::remove_all_sinks() {
  std::lock_guard lock(mutex_);
  sinks_.clear();
}

void Logger::add_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(std::move(sink));
}

void Logger::set_clock(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); });
}

std::chrono::system_clock::time_point Logger::now() const {
  std::lock_guard lock(mutex_);
  return clock_();
}

void Logger::log(int severity, std::string_view message, SourceLocation where) {
  std::vector<std::shared_ptr<LogSink>> sinks;
  Clock clock;
  {
    std::lock_guard lock(mutex_);
    if (sinks_.empty()) return;
    sinks = sinks_;
    clock = clock_;
  }
  try {
    LogRecord record{clock(),
                     severity,
                     level_name(severity),
                     source_unit_name(where.file_name()),
                     bare_function_name(where.function_name()),
                     where.line(),
                     std::string(message)};
    for (const auto& sink : sinks) sink->emit(record);
  } catch (...) {
    // Logging never fails for its caller (for instance when memory runs out).
  }
}

BoundLogger get_logger(std::string name) { return BoundLogger(std::move(name)); }

}  // namespace tessaweave
