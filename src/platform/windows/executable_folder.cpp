/*
 * Asks Windows for the running program's own file and derives its folder by dropping the last part
 * of that path.
 */
#include "platform/executable_folder.h"

#include <stdexcept>
#include <string>

#include "platform/windows/wide_text.h"
#include "platform/windows/windows_api.h"

namespace tessaweave::platform {

std::filesystem::path executable_file() {
  // Grows the buffer until the whole name fits: long paths exceed MAX_PATH.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw std::runtime_error("cannot find the running executable: " + windows::error_text(GetLastError()));
    // A name that does not fit is cut and n equals the buffer size, so only a smaller n proves it
    // whole.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    // Doubling from 260 reaches 33280, which is still tried before giving up.
    if (buffer.size() >= 32768) throw std::runtime_error("cannot find the running executable: its name is too long");
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path executable_folder() { return executable_file().parent_path(); }

}  // namespace tessaweave::platform
