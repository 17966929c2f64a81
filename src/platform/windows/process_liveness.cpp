#include "platform/process_liveness.h"

#include <optional>

#include "platform/windows/unique_handle.h"
#include "platform/windows/windows_api.h"

namespace tessaweave::platform {

namespace {

// FAT stores write times in 2-s steps, so a lock written right after its process started
// can look older than the process.
constexpr std::uint64_t kFileTimeSlack = 2 * 10'000'000ull;  // in 100-ns units

std::uint64_t ticks(const FILETIME& t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

// `started_after`: a process created later than this (FILETIME ticks) counts as absent.
ProcessState query(std::uint64_t pid, std::optional<std::uint64_t> started_after) {
  if (pid == 0 || pid > 0xFFFFFFFFull) return ProcessState::absent;
  windows::UniqueHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!process.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) return ProcessState::exists;  // alive, protected or another user's
    if (error == ERROR_INVALID_PARAMETER) return ProcessState::absent;
    return ProcessState::unknown;
  }
  // The exit code cannot tell: a process may exit with 259, the value of STILL_ACTIVE.
  switch (WaitForSingleObject(process.get(), 0)) {
    case WAIT_TIMEOUT:
      break;
    case WAIT_OBJECT_0:
      return ProcessState::absent;
    default:
      return ProcessState::unknown;
  }
  if (started_after) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return ProcessState::unknown;
    if (ticks(created) > *started_after + kFileTimeSlack) return ProcessState::absent;
  }
  return ProcessState::exists;
}

}  // namespace

ProcessState query_process(std::uint64_t pid) { return query(pid, std::nullopt); }

ProcessState query_lock_owner(std::uint64_t pid, const std::filesystem::path& lock_file) {
  // Ids come back quickly, above all after a reboot: the process now holding the id must
  // be older than the lock it would have written.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(lock_file.c_str(), GetFileExInfoStandard, &data)) return query(pid, std::nullopt);
  return query(pid, ticks(data.ftLastWriteTime));
}

std::uint64_t current_process_id() { return GetCurrentProcessId(); }

}  // namespace tessaweave::platform
