#include "platform/process_liveness.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace tessaweave::platform {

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

// Linux hands out ids in turn up to pid_max before it reuses one.
ProcessState query_lock_owner(std::uint64_t pid, const std::filesystem::path&) { return query_process(pid); }

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace tessaweave::platform
