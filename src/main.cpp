// Entry point of the tessaweave application.
#include <iostream>

#include "platform/executable_folder.h"
#include "utils/logger.h"

int main() {
  try {
    const auto logs = tessaweave::platform::executable_folder() / "logs";
    tessaweave::setup_logger(logs, "INFO");
    tessaweave::logger().info("Starting Tessaweave v" TW_VERSION);
    return 0;
  } catch (const std::exception& e) {
    std::cout << "❌ Error: " << e.what() << std::endl;
    return 1;
  }
}
