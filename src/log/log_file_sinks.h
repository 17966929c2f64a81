#pragma once
// The two log files of the application log, both in the logs folder:
//   DailyLogFileSink  app_{date}.log     every record from DEBUG up; a new file at each
//                                        local midnight, 30 days of files kept
//   ErrorLogFileSink  errors_{date}.log  ERROR and CRITICAL; a new file when the next
//                                        record would take it past 10,000,000, 60 days kept
// A finished file is packed into "{name}.zip" and removed; retention runs at rotations only.
//
// Records are written on the logging thread under the sink's lock (LogSink::emit), are
// appended whole and reach the file at once. Time comes from the record, that is from
// the logger's clock, so rotation and retention follow an injected clock too. A failed
// write throws (emit reports it with the record); the sink truncates the half-written
// record away, closes the file and opens it again at the next record.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "log/logger.h"

namespace tessaweave {

// Shared part of the two log files: appending, rotation, compression and retention.
class LogFileSink : public LogSink {
 protected:
  using TimePoint = std::chrono::system_clock::time_point;

  // Opens {folder}/{prefix}{date of now}.log for appending, creating it when missing.
  // Throws LoggerSetupError when it cannot be opened.
  LogFileSink(int level, std::filesystem::path folder, std::string prefix, std::chrono::hours retention, TimePoint now);

  void write(const LogRecord& record) final;
  std::string description() const override;

  // Whether the file must be finished before `line` (with its line end) is written.
  virtual bool _should_rotate(const LogRecord& record, std::string_view line) const = 0;
  // Called when a new file has been started at `now`.
  virtual void _on_new_file(TimePoint now) = 0;

  std::uintmax_t _size() const { return size_; }

 private:
  std::filesystem::path _path_for(TimePoint now) const;
  void _open();
  void _append(const std::string& line);
  void _rotate(const LogRecord& record);
  void _apply_retention(TimePoint now) const;

  std::filesystem::path folder_;
  std::string prefix_;
  std::chrono::hours retention_;
  std::filesystem::path path_;  // the file records go to now
  TimePoint created_;           // when that file came into being
  std::uintmax_t size_ = 0;     // its size in bytes
  std::ofstream out_;
};

class DailyLogFileSink final : public LogFileSink {
 public:
  static constexpr int kLevel = 10;
  DailyLogFileSink(std::filesystem::path folder, TimePoint now);

 protected:
  bool _should_rotate(const LogRecord& record, std::string_view line) const override;
  void _on_new_file(TimePoint now) override;

 private:
  TimePoint rotation_time_;
};

class ErrorLogFileSink final : public LogFileSink {
 public:
  static constexpr int kLevel = 40;
  static constexpr std::uintmax_t kSizeLimit = 10'000'000;
  ErrorLogFileSink(std::filesystem::path folder, TimePoint now, std::uintmax_t size_limit = kSizeLimit);

 protected:
  bool _should_rotate(const LogRecord& record, std::string_view line) const override;
  void _on_new_file(TimePoint) override {}

 private:
  std::uintmax_t size_limit_;
};

// The first local midnight after `time`.
std::chrono::system_clock::time_point next_local_midnight(std::chrono::system_clock::time_point time);
// "*" matches any run of characters, everything else itself.
bool wildcard_match(std::string_view pattern, std::string_view name);
// Packs `file` into a new zip archive `archive` (deflate) under the file's own name.
// Throws std::runtime_error; a half-made archive is removed.
void zip_single_file(const std::filesystem::path& file, const std::filesystem::path& archive);

}  // namespace tessaweave
