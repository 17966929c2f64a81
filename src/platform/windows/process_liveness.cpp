#include "platform/process_liveness.h"

#include <windows.h>

namespace tessaweave::platform {

ProcessState query_process(std::uint64_t pid) {
  if (pid > 0xFFFFFFFFull) return ProcessState::absent;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) return ProcessState::exists;
    if (error == ERROR_INVALID_PARAMETER) return ProcessState::absent;
    return ProcessState::unknown;
  }
  DWORD code = 0;
  const BOOL ok = GetExitCodeProcess(process, &code);
  CloseHandle(process);
  if (!ok) return ProcessState::unknown;
  return code == STILL_ACTIVE ? ProcessState::exists : ProcessState::absent;
}

std::uint64_t current_process_id() { return GetCurrentProcessId(); }

}  // namespace tessaweave::platform
