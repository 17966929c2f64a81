#pragma once
// Shared test helpers: a sandbox folder per test, a sink that records log records,
// paths of fixtures and built programs, waiting for a condition, and a file-size limit
// that stands in for a full disk.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/logger.h"
#include "support/test_files.h"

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
// The committed fixture files, by folder of tests/fixtures.
std::filesystem::path image_fixture(const std::string& name);     // images/<name>
std::filesystem::path metadata_fixture(const std::string& name);  // metadata/<name>
std::filesystem::path pipeline_fixture(const std::string& name);  // pipeline/<name>
std::filesystem::path binary_dir();                               // the build folder
std::filesystem::path source_dir();

// The ICC profile embedded in an image file as exiftool extracts it, byte for byte (empty
// when it has none): an independent reader to hold ours against.
std::string exiftool_profile(const std::filesystem::path& path);

// Polls `condition` every few milliseconds until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Sets the modification time of a file or a folder (std::filesystem cannot do the latter
// on Windows).
void set_modification_time(const std::filesystem::path& path, std::filesystem::file_time_type time);

#ifndef _WIN32
// While it lives, no file of this process grows past `bytes` (RLIMIT_FSIZE): a write
// beyond fails with an error, as on a full disk, and SIGXFSZ is ignored so that the
// process is not ended by it. The earlier limit and signal handling come back when it is
// destroyed. Throws std::runtime_error when the limit cannot be set.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  std::uint64_t saved_current_ = 0;
  std::uint64_t saved_maximum_ = 0;
  void (*saved_handler_)(int) = nullptr;
};
#endif

}  // namespace tessaweave::test
