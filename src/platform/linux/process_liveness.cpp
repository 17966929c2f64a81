#include "platform/process_liveness.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

namespace tessaweave::platform {

namespace {

// The boot time is kept in whole seconds, and a lock file is written a moment after its
// process started.
constexpr std::int64_t kStartTimeSlackNs = 2'000'000'000;

// When the process started, in nanoseconds since the epoch; nullopt when /proc cannot say.
std::optional<std::int64_t> start_time_ns(std::uint64_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat_file, line)) return std::nullopt;
  // The name in parentheses may hold spaces and parentheses itself: fields count from the
  // last ')'. Field 22, the start time in clock ticks after boot, is the 20th after it.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 0; i < 20 && fields >> field; ++i) {
    if (i == 19) ticks = std::stoull(field);
  }
  if (!fields) return std::nullopt;
  std::ifstream system_stat("/proc/stat");
  long long boot_seconds = -1;
  for (std::string name; system_stat >> name;) {
    if (name == "btime") {
      system_stat >> boot_seconds;
      break;
    }
    system_stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (boot_seconds < 0 || ticks_per_second <= 0) return std::nullopt;
  return boot_seconds * 1'000'000'000ll + static_cast<std::int64_t>(ticks) * (1'000'000'000ll / ticks_per_second);
}

}  // namespace

ProcessState query_process(std::uint64_t pid) {
  // Id 0 and ids beyond pid_t cannot name a process (kill() would read 0 as "our
  // process group" and a cast would wrap).
  if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return ProcessState::absent;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return ProcessState::exists;
  switch (errno) {
    case EPERM:
      return ProcessState::exists;  // alive, owned by another user
    case ESRCH:
      return ProcessState::absent;
    default:
      return ProcessState::unknown;
  }
}

ProcessState query_lock_owner(std::uint64_t pid, const std::filesystem::path& lock_file) {
  const ProcessState state = query_process(pid);
  if (state != ProcessState::exists) return state;
  // Ids come back after pid_max and after every reboot (the lock file may outlive one):
  // the process now holding the id must be older than the lock it would have written.
  struct stat st {};
  if (::stat(lock_file.c_str(), &st) != 0) return state;
  try {
    const auto started = start_time_ns(pid);
    if (!started) return state;
    const std::int64_t written = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000ll + st.st_mtim.tv_nsec;
    if (*started > written + kStartTimeSlackNs) return ProcessState::absent;
  } catch (const std::exception&) {
  }
  return state;
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace tessaweave::platform
