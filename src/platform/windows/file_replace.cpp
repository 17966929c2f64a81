#include "platform/file_replace.h"

#include <cstring>
#include <thread>
#include <vector>

#include "platform/windows/windows_api.h"

namespace tessaweave::platform {

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(50);

// What another program's open handle looks like; a read-only target gives access denied
// too and simply fails after the wait.
bool held_by_another(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

// The rename of Windows 10 1709 and later (NTFS): like rename() on Linux it replaces a
// target that others hold open with delete sharing (the history file a sweep holds
// locked, a viewer's read handle), which MoveFileExW refuses with access denied. False,
// with the error left in GetLastError(), where the system or the file system lacks it.
bool posix_rename(const std::filesystem::path& source, const std::filesystem::path& target) {
  HANDLE handle =
      CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const std::wstring name = target.wstring();
  const std::size_t name_bytes = name.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // mingw-w64's headers declare the flags and the information class only for a Windows
  // version they compare wrongly: their documented values. The flags take the place of
  // ReplaceIfExists, the first member.
  constexpr DWORD kReplaceIfExists = 0x1;                                     // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
  constexpr DWORD kPosixSemantics = 0x2;                                      // FILE_RENAME_FLAG_POSIX_SEMANTICS
  constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);  // FileRenameInfoEx
  const DWORD flags = kReplaceIfExists | kPosixSemantics;
  std::memcpy(buffer.data(), &flags, sizeof(flags));
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, name.data(), name_bytes);
  bool renamed = SetFileInformationByHandle(handle, kRenameInfoEx, info, static_cast<DWORD>(buffer.size())) != 0;
  const DWORD error = GetLastError();
  CloseHandle(handle);
  SetLastError(error);
  return renamed;
}

}  // namespace

std::error_code rename_over(const std::filesystem::path& source, const std::filesystem::path& target,
                            std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (posix_rename(source, target)) return {};
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD error = GetLastError();
    if (!held_by_another(error) || std::chrono::steady_clock::now() + kRetryPause > deadline) {
      return std::error_code(static_cast<int>(error), std::system_category());
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace tessaweave::platform
