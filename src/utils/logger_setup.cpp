// setup_logger and level parsing. The file sinks (rotation, compression, retention)
// are still to come; until then the log files are plain append-only files.
#include <fstream>

#include <fmt/format.h>

#include "utils/logger.h"

namespace tessaweave {

namespace {

// Appends records to one file, so a second run on the same day continues it. Binary mode keeps
// '\n' as a single byte on Windows too. A file that can't be opened throws from the constructor,
// so no sink exists without an open file.
class PlainFileSink final : public LogSink {
 public:
  PlainFileSink(int level, std::filesystem::path path) : LogSink(level), path_(std::move(path)) {
    out_.open(path_, std::ios::app | std::ios::binary);
    if (!out_) throw LoggerSetupError(fmt::format("cannot open log file {}", path_.string()));
  }

 protected:
  void write(const LogRecord& record) override {
    out_ << format_file_line(record) << '\n';
    out_.flush();
    if (!out_) {
      // A failed stream refuses all further output until cleared; resetting it before the throw
      // lets the next record try again.
      out_.clear();
      throw std::runtime_error(fmt::format("cannot write to {}", path_.string()));
    }
  }
  std::string description() const override { return path_.string(); }

 private:
  std::filesystem::path path_;
  std::ofstream out_;
};

}  // namespace

// Names must match level_name exactly. Integers pass from 0 to 1,000,000, a bound that also keeps
// the cast to int from overflowing. A float such as 10.0, a boolean or null ends in the last
// throw.
int parse_log_level(const nlohmann::ordered_json& level) {
  if (level.is_string()) {
    const auto& name = level.get_ref<const std::string&>();
    for (int s : {5, 10, 20, 25, 30, 40, 50}) {
      if (name == level_name(s)) return s;
    }
    throw LoggerSetupError(fmt::format("Level '{}' does not exist", name));
  }
  if (level.is_number_integer() || level.is_number_unsigned()) {
    const auto value = level.get<long long>();
    if (value < 0) throw LoggerSetupError(fmt::format("Invalid level value, it should be a positive integer, not: {}", value));
    if (value > 1'000'000) throw LoggerSetupError(fmt::format("Invalid level value, too large: {}", value));
    return static_cast<int>(value);
  }
  throw LoggerSetupError(fmt::format("Invalid level, it should be an integer or a string, not: {}", level.dump()));
}

void setup_logger(const std::optional<std::filesystem::path>& log_dir, const nlohmann::ordered_json& level) {
  // Parsed before the old sinks are removed, so an invalid level throws and leaves the current
  // logging untouched.
  const int severity = parse_log_level(level);
  Logger& log = logger();
  log.remove_all_sinks();
  log.add_sink(std::make_shared<ConsoleSink>(severity));
  if (log_dir) {
    // Creates only the last directory of the path: an existing one is fine, a missing parent
    // throws.
    std::filesystem::create_directory(*log_dir);
    // The date is read once, so both files keep this day's name past midnight until setup_logger
    // runs again. Their levels, 10 and 40, are fixed; `level` governs the console alone.
    const std::string date = local_date(log.now());
    log.add_sink(std::make_shared<PlainFileSink>(10, *log_dir / fmt::format("app_{}.log", date)));
    log.add_sink(std::make_shared<PlainFileSink>(40, *log_dir / fmt::format("errors_{}.log", date)));
  }
  log.success("Logging system configured");
}

}  // namespace tessaweave
