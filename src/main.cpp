// Entry point of the tessaweave application. For now it creates the configuration
// store, sets up logging and writes the start banner; the window comes later.
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "core/config.h"
#include "utils/logger.h"

namespace {
constexpr const char* kBanner = "Starting {} v{}";
constexpr const char* kError = "❌ Error: {}";
}  // namespace

int main() {
  try {
    tessaweave::Config& settings = tessaweave::config();
    tessaweave::setup_logger(settings.logs_dir(), settings.get("logging.level", "INFO"));
    const std::string rule(60, '=');
    tessaweave::logger().info(rule);
    tessaweave::logger().info(fmt::format(kBanner, settings.app_name(), settings.app_version()));
    tessaweave::logger().info(rule);
    return 0;
  } catch (const std::exception& e) {
    std::cout << "\n" << fmt::format(kError, e.what()) << "\n" << std::endl;
    return 1;
  }
}
