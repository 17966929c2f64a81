/*
 * Implements the helpers that touch state outside a test: the process-wide logger, environment
 * variables, file times, the file-size limit and the exiftool program. LogCapture and
 * FileSizeLimit change process-wide settings in their constructors and undo or clear them in their
 * destructors, so their lifetime bounds the effect. Fixture paths all derive from a variable that
 * ctest sets.
 */
#include "support/test_support.h"

#ifdef _WIN32
#include "platform/windows/windows_api.h"
#else
#include <sys/resource.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tessaweave::test {

namespace {
std::filesystem::path env_path(const char* name) {
  const char* value = std::getenv(name);
  // An empty value counts as unset; otherwise fixture paths would silently become relative to the
  // working directory.
  if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set; run the tests through ctest");
  return value;
}
}  // namespace

// Every access to records_ holds m_, so records may be written on one thread while a test reads on
// another. Readers get a copy and iterate over it without the lock.
class LogCapture::Sink final : public LogSink {
 public:
  Sink() : LogSink(0) {}
  std::vector<LogRecord> snapshot() const {
    std::lock_guard lock(m_);
    return records_;
  }
  void clear() {
    std::lock_guard lock(m_);
    records_.clear();
  }

 protected:
  void write(const LogRecord& record) override {
    std::lock_guard lock(m_);
    records_.push_back(record);
  }

 private:
  mutable std::mutex m_;
  std::vector<LogRecord> records_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  // Earlier sinks go first, so only this one receives records. A second LogCapture therefore cuts
  // off the first, and destroying either leaves the logger with no sink.
  logger().remove_all_sinks();
  logger().add_sink(sink_);
}

LogCapture::~LogCapture() { logger().remove_all_sinks(); }

void set_modification_time(const std::filesystem::path& path, std::filesystem::file_time_type time) {
#ifdef _WIN32
  // Folders open only with backup semantics; the C runtime's time setting does not ask
  // for them.
  HANDLE handle =
      CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string() + " to set its time");
  // FILETIME counts 100 ns from 1601; the file clock's epoch is the Unix one.
  constexpr long long kUnixEpochIn1601Ticks = 116444736000000000LL;
  // One second after the Unix epoch gives 10000000 ticks, plus the offset 116444736010000000.
  const auto since_unix = std::chrono::file_clock::to_sys(time).time_since_epoch();
  const long long ticks =
      std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10000000>>>(since_unix).count() +
      kUnixEpochIn1601Ticks;
  // FILETIME holds the 64-bit count as two halves, low 32 bits first.
  FILETIME stamp{static_cast<DWORD>(ticks & 0xffffffff), static_cast<DWORD>(ticks >> 32)};
  // The null pointers leave the creation and access times alone. The result is kept so that the
  // handle is closed before a failure throws.
  const bool set = SetFileTime(handle, nullptr, nullptr, &stamp) != 0;
  CloseHandle(handle);
  if (!set) throw std::runtime_error("cannot set the time of " + path.string());
#else
  std::filesystem::last_write_time(path, time);
#endif
}

std::vector<LogRecord> LogCapture::records() const { return sink_->snapshot(); }

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  for (const auto& r : sink_->snapshot()) out.push_back(r.level + " " + r.message);
  return out;
}

bool LogCapture::contains(const std::string& level, const std::string& message) const {
  for (const auto& r : sink_->snapshot()) {
    if (r.level == level && r.message == message) return true;
  }
  return false;
}

void LogCapture::clear() { sink_->clear(); }

std::filesystem::path fixtures_dir() { return env_path("TW_FIXTURES_DIR"); }
std::filesystem::path binary_dir() { return env_path("TW_BINARY_DIR"); }
std::filesystem::path source_dir() { return env_path("TW_SOURCE_DIR"); }

std::filesystem::path image_fixture(const std::string& name) { return fixtures_dir() / "images" / name; }
std::filesystem::path metadata_fixture(const std::string& name) { return fixtures_dir() / "metadata" / name; }
std::filesystem::path pipeline_fixture(const std::string& name) { return fixtures_dir() / "pipeline" / name; }

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check after the deadline: a condition that came true during the final sleep still
  // counts, and a zero timeout still tests once.
  return condition();
}

#ifndef _WIN32
FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  rlimit saved{};
  if (::getrlimit(RLIMIT_FSIZE, &saved) != 0) throw std::runtime_error("cannot read the file-size limit");
  saved_current_ = saved.rlim_cur;
  saved_maximum_ = saved.rlim_max;
  rlimit small = saved;
  // Only the soft limit drops. The hard limit stays, because an unprivileged process could not
  // raise it again afterwards.
  small.rlim_cur = static_cast<rlim_t>(bytes);
  // Ignored before the limit shrinks, so no write can meet the new limit while the signal would
  // still end the process. If setrlimit then fails, the handler is put back here, as the
  // destructor does not run for a constructor that throws.
  saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
    std::signal(SIGXFSZ, saved_handler_);
    throw std::runtime_error("cannot set the file-size limit");
  }
}

FileSizeLimit::~FileSizeLimit() {
  // Undone in reverse: the limit is restored while SIGXFSZ is still ignored, then the handler
  // returns.
  rlimit saved{};
  saved.rlim_cur = static_cast<rlim_t>(saved_current_);
  saved.rlim_max = static_cast<rlim_t>(saved_maximum_);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler_);
}
#endif

std::string exiftool_profile(const std::filesystem::path& path) {
  FILE* pipe = popen(("exiftool -b -ICC_Profile '" + path.string() + "'").c_str(), "r");
  // This failure comes back as text rather than an exception, so it shows up in the caller's
  // comparison.
  if (!pipe) return "cannot run exiftool";
  std::string out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

}  // namespace tessaweave::test
