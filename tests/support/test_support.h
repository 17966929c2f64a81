#pragma once
// Shared test helpers: a sandbox folder per test, a sink that records log records,
// paths of fixtures and built programs, and waiting for a condition.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/logger.h"
#include "support/temp_dir.h"

namespace tessaweave::test {

// Records every log record while it lives (added to the process-wide logger at level 0,
// removed again on destruction together with every other sink).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<LogRecord> records() const;
  // "LEVEL message" per record, e.g. "INFO Processing started".
  std::vector<std::string> lines() const;
  bool contains(const std::string& level, const std::string& message) const;
  void clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

std::filesystem::path fixtures_dir();  // tests/fixtures in the source tree
std::filesystem::path binary_dir();    // the build folder
std::filesystem::path source_dir();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

// Polls `condition` every few milliseconds until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tessaweave::test
