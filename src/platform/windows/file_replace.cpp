#include "platform/file_replace.h"

#include <thread>

#include "platform/windows/windows_api.h"

namespace tessaweave::platform {

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(50);

// What another program's open handle looks like; a read-only target gives access denied
// too and simply fails after the wait.
bool held_by_another(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

}  // namespace

std::error_code rename_over(const std::filesystem::path& source, const std::filesystem::path& target,
                            std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD error = GetLastError();
    if (!held_by_another(error) || std::chrono::steady_clock::now() + kRetryPause > deadline) {
      return std::error_code(static_cast<int>(error), std::system_category());
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace tessaweave::platform
