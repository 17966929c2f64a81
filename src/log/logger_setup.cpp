// setup_logger and level parsing.
#include <system_error>

#include <fmt/format.h>

#include "log/log_file_sinks.h"
#include "log/logger.h"

namespace tessaweave {

namespace {
constexpr const char* kConfigured = "Logging system configured";
constexpr const char* kNoLogsFolder = "cannot create the logs folder {}: {}";
}  // namespace

// A name must equal exactly what level_name gives for one of the listed severities, so spelling
// and case count. A number need not be in that list: 0 to 1000000 are accepted, so 15 passes.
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
    if (value < 0)
      throw LoggerSetupError(fmt::format("Invalid level value, it should be a positive integer, not: {}", value));
    if (value > 1'000'000) throw LoggerSetupError(fmt::format("Invalid level value, too large: {}", value));
    return static_cast<int>(value);
  }
  throw LoggerSetupError(fmt::format("Invalid level, it should be an integer or a string, not: {}", level.dump()));
}

void setup_logger(const std::optional<std::filesystem::path>& log_dir, const nlohmann::ordered_json& level) {
  // Parsed before any sink is touched, so a bad level throws while the old sinks are still in
  // place.
  const int severity = parse_log_level(level);
  Logger& log = logger();
  log.remove_all_sinks();
  log.add_sink(std::make_shared<ConsoleSink>(severity));
  if (log_dir) {
    std::error_code ec;
    // Creates only the last path component, so the parent must exist; a directory that is already
    // there sets no error.
    std::filesystem::create_directory(*log_dir, ec);
    if (ec) throw LoggerSetupError(fmt::format(kNoLogsFolder, log_dir->string(), ec.message()));
    // Both file sinks get the same moment, even if midnight falls between the two calls.
    const auto now = log.now();
    log.add_sink(std::make_shared<DailyLogFileSink>(*log_dir, now));
    log.add_sink(std::make_shared<ErrorLogFileSink>(*log_dir, now));
  }
  log.success(kConfigured);
}

}  // namespace tessaweave
