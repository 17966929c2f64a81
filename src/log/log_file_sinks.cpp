/*
 * Appends log records to dated files, starts a new file when a subclass asks for it, packs the
 * finished one and deletes old ones. A record is formatted first, since the rotation decision may
 * depend on its length; then write rotates if needed, opens the file if it is closed, and appends.
 * size_ follows the bytes written so far, which lets a failed append be cut back. The methods
 * share this state without locking and rely on the lock that LogSink::emit holds.
 */
#include "log/log_file_sinks.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <zip.h>

#include "base/line_end.h"
#include "base/path_text.h"
#include "platform/file_replace.h"
#include "platform/local_time.h"

namespace tessaweave {

namespace {

constexpr const char* kOpenFailed = "cannot open log file {}: {}";
constexpr const char* kWriteFailed = "cannot write to log file {}: {}";
constexpr const char* kMoveFailed = "cannot move log file {} aside to {}: {}";
constexpr const char* kCompressFailed = "cannot compress log file {}: {}";
constexpr const char* kRetentionFailed = "cannot remove old log file {}: {}";
constexpr const char* kListFailed = "cannot list the logs folder {}: {}";

using SysClock = std::chrono::system_clock;

std::tm local_tm(SysClock::time_point time) { return platform::local_time(SysClock::to_time_t(time)); }

// "2024-05-01_09-30-00_123456", local time.
std::string creation_stamp(SysClock::time_point time) {
  const std::tm tm = local_tm(time);
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count() % 1'000'000;
  return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}_{:06}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, micros < 0 ? micros + 1'000'000 : micros);
}

// On failure the result is the clock's epoch, which would pass for a very old file, so callers
// check ec before using it.
SysClock::time_point modification_time(const std::filesystem::path& path, std::error_code& ec) {
  const auto t = std::filesystem::last_write_time(path, ec);
  if (ec) return {};
  return std::chrono::time_point_cast<SysClock::duration>(std::chrono::file_clock::to_sys(t));
}

// An error counts as taken, so a name whose state is unknown is not chosen.
bool path_taken(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) || ec;
}

// Code points in UTF-8 text: the "characters" the size rule counts.
std::uintmax_t character_count(std::string_view text) {
  std::uintmax_t n = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

SysClock::time_point next_local_midnight(SysClock::time_point time) {
  std::tm tm = local_tm(time);
  // mktime normalises the overflow, so 32 May becomes 1 June. The -1 below lets it work out
  // daylight saving for the new day, which may differ from today's.
  tm.tm_mday += 1;
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return SysClock::from_time_t(std::mktime(&tm));
}

// Only the latest star is remembered: on a mismatch it takes one more character and matching
// resumes after it. With "app_*.log" and "app_x.log.log", the first ".log" uses up the pattern
// with text left over, so the star grows until the second ".log" ends the name.
bool wildcard_match(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void zip_single_file(const std::filesystem::path& file, const std::filesystem::path& archive) {
  int code = 0;
  // ZIP_EXCL makes the open fail on an existing archive, so that one is neither changed nor
  // removed.
  zip_t* zip = zip_open(utf8_from_path(archive).c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  if (!zip)
    throw std::runtime_error(fmt::format("cannot create {}: {}", utf8_from_path(archive), zip_error_text(code)));
  // Always throws. The reason is copied first because zip_discard frees the handle that owns the
  // text.
  auto fail = [&](const std::string& what) {
    const std::string reason = zip_strerror(zip);
    zip_discard(zip);
    std::error_code ignored;
    std::filesystem::remove(archive, ignored);
    throw std::runtime_error(fmt::format("{} {}: {}", what, utf8_from_path(archive), reason));
  };
  // libzip reads the data only in zip_close, so the file has to stay in place until then.
  zip_source_t* source = zip_source_file(zip, utf8_from_path(file).c_str(), 0, -1);
  if (!source) fail("cannot read " + utf8_from_path(file) + " for");
  const zip_int64_t index = zip_file_add(zip, utf8_from_path(file.filename()).c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // After a successful add the archive owns the source; after a failed one it still belongs to
    // the caller.
    zip_source_free(source);
    fail("cannot add " + utf8_from_path(file.filename()) + " to");
  }
  if (zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) < 0) fail("cannot deflate in");
  if (zip_close(zip) < 0) fail("cannot write");
}

LogFileSink::LogFileSink(int level, std::filesystem::path folder, std::string prefix, std::chrono::hours retention,
                         TimePoint now)
    : LogSink(level), folder_(std::move(folder)), prefix_(std::move(prefix)), retention_(retention) {
  path_ = _path_for(now);
  created_ = now;
  std::error_code ec;
  // Checked before _open, which creates the file and would make a new one look old.
  if (std::filesystem::exists(path_, ec)) {
    // A file from an earlier start: its last change stands in for its creation time.
    const auto modified = modification_time(path_, ec);
    if (!ec) created_ = modified;
  }
  try {
    _open();
  } catch (const std::exception& e) {
    throw LoggerSetupError(e.what());
  }
}

std::string LogFileSink::description() const { return fmt::format("log file {}", utf8_from_path(path_)); }

// The name depends on the local day alone, so a second file on the same day gets the same path and
// _rotate has to move the first one aside.
std::filesystem::path LogFileSink::_path_for(TimePoint now) const {
  return folder_ / path_from_utf8(fmt::format("{}{}.log", prefix_, local_date(now)));
}

void LogFileSink::_open() {
  std::error_code ec;
  const bool existed = std::filesystem::exists(path_, ec);
  out_.clear();
  // Unbuffered: every record goes straight to the file, nothing lingers after a failure.
  out_.rdbuf()->pubsetbuf(nullptr, 0);
  // Binary mode stores the bytes unchanged, so line.size() matches the growth on disk.
  out_.open(path_, std::ios::binary | std::ios::app);
  if (!out_.is_open()) throw std::runtime_error(fmt::format(kOpenFailed, utf8_from_path(path_), std::strerror(errno)));
  size_ = existed ? std::filesystem::file_size(path_, ec) : 0;
  if (ec) size_ = 0;
}

void LogFileSink::_append(const std::string& line) {
  errno = 0;
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
  if (!out_) {
    const std::string reason = errno ? std::strerror(errno) : "write failed";
    out_.close();
    out_.clear();
    // Take back what part of the record did reach the file, so no broken line stays.
    std::error_code ignored;
    // size_ grows only after a successful write, so here it still marks the end of the previous
    // record.
    std::filesystem::resize_file(path_, size_, ignored);
    throw std::runtime_error(fmt::format(kWriteFailed, utf8_from_path(path_), reason));
  }
  size_ += line.size();
}

void LogFileSink::write(const LogRecord& record) {
  // A record that spans lines (a trace) gets the platform's line end on each of them.
  std::string line = with_native_line_ends(format_file_line(record));
  line += kLineEnd;
  if (_should_rotate(record, line)) _rotate(record);
  if (!out_.is_open()) _open();
  _append(line);
}

void LogFileSink::_rotate(const LogRecord& record) {
  const TimePoint now = record.time;
  out_.close();
  out_.clear();
  std::filesystem::path finished = path_;
  const std::filesystem::path next = _path_for(now);
  const bool finished_exists = path_taken(finished);
  // A new day gives a new name and needs no move. On the same day the old file becomes, for
  // example, errors_2024-05-01.2024-05-01_09-30-00_123456.log.
  if (next == finished && finished_exists) {
    const std::string stamp = creation_stamp(created_);
    const std::string stem = utf8_from_path(finished.stem());
    auto candidate = [&](int counter) {
      return folder_ / path_from_utf8(counter < 2 ? fmt::format("{}.{}.log", stem, stamp)
                                                  : fmt::format("{}.{}.{}.log", stem, stamp, counter));
    };
    std::filesystem::path aside = candidate(1);
    // The zip name is tested too, because packing removes the log and may leave only its archive.
    for (int counter = 2; path_taken(aside) || path_taken(std::filesystem::path(aside) += ".zip"); ++counter) {
      aside = candidate(counter);
    }
    // A log viewer may hold the finished file for a moment (Windows).
    if (const std::error_code ec = platform::rename_over(finished, aside))
      throw std::runtime_error(fmt::format(kMoveFailed, utf8_from_path(finished), utf8_from_path(aside), ec.message()));
    finished = aside;
  }
  // A failed move throws before this point and leaves path_, created_ and size_ untouched, so a
  // later record can go to the old file or try the rotation again.
  path_ = next;
  created_ = now;
  size_ = 0;
  _on_new_file(now);

  // The record still goes to the new file when packing or clean-up fails; those failures
  // are reported on their own.
  if (finished_exists) {
    try {
      std::filesystem::path archive = std::filesystem::path(finished) += ".zip";
      for (int counter = 2; path_taken(archive); ++counter) {
        archive = path_from_utf8(fmt::format("{}.{}.zip", utf8_from_path(finished), counter));
      }
      zip_single_file(finished, archive);
      // Removed only once the archive is complete; if packing fails, the plain log stays.
      std::filesystem::remove(finished);
    } catch (const std::exception& e) {
      report_failure(fmt::format(kCompressFailed, utf8_from_path(finished), e.what()), record);
    }
  }
  try {
    _apply_retention(now);
  } catch (const std::exception& e) {
    report_failure(e.what(), record);
  }
}

void LogFileSink::_apply_retention(TimePoint now) const {
  // These cover plain, moved and packed names, such as app_2024-05-01.log.zip; the prefix keeps
  // each sink to its own files.
  const std::string patterns[] = {prefix_ + "*.log", prefix_ + "*.log.*", prefix_ + "*.*.log", prefix_ + "*.*.log.*"};
  std::vector<std::string> failures;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder_, ec);
  if (ec) throw std::runtime_error(fmt::format(kListFailed, utf8_from_path(folder_), ec.message()));
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) {
      failures.push_back(fmt::format(kListFailed, utf8_from_path(folder_), ec.message()));
      break;
    }
    const std::string name = utf8_from_path(it->path().filename());
    bool fits = false;
    for (const auto& pattern : patterns) fits = fits || wildcard_match(pattern, name);
    std::error_code fec;
    if (!fits || !it->is_regular_file(fec)) continue;
    const auto modified = modification_time(it->path(), fec);
    // A file whose time cannot be read is kept. One exactly as old as the limit is removed.
    if (fec || now - modified < retention_) continue;
    // False without an error means the file was already gone. Real failures are gathered so that
    // one locked file does not stop the rest.
    if (!std::filesystem::remove(it->path(), fec) && fec) {
      failures.push_back(fmt::format(kRetentionFailed, utf8_from_path(it->path()), fec.message()));
    }
  }
  if (!failures.empty()) throw std::runtime_error(fmt::format("{}", fmt::join(failures, "; ")));
}

DailyLogFileSink::DailyLogFileSink(std::filesystem::path folder, TimePoint now)
    : LogFileSink(kLevel, std::move(folder), "app_", std::chrono::days(30), now),
      rotation_time_(next_local_midnight(now)) {}

bool DailyLogFileSink::_should_rotate(const LogRecord& record, std::string_view) const {
  // A record stamped exactly at midnight already belongs to the new file.
  return record.time >= rotation_time_;
}

// Counted from the record's time, so after several days without records one rotation is enough.
void DailyLogFileSink::_on_new_file(TimePoint now) { rotation_time_ = next_local_midnight(now); }

ErrorLogFileSink::ErrorLogFileSink(std::filesystem::path folder, TimePoint now, std::uintmax_t size_limit)
    : LogFileSink(kLevel, std::move(folder), "errors_", std::chrono::days(60), now), size_limit_(size_limit) {}

// With a limit of 100 and 60 bytes stored, a 40-character line still fits and a 41-character one
// starts a new file. The date plays no part, so a file may run past midnight.
bool ErrorLogFileSink::_should_rotate(const LogRecord&, std::string_view line) const {
  // An empty file is never finished: a record larger than the limit would only leave
  // an empty archive behind.
  return _size() > 0 && _size() + character_count(line) > size_limit_;
}

}  // namespace tessaweave
