/*
 * Finds the user's local application-data folder through the shell, creating it if needed, and
 * supplies the name that goes with it.
 */
#include "platform/user_data_folder.h"

#include "platform/windows/windows_api.h"
// windows.h first: the shell headers need its types.
#include <knownfolders.h>
#include <shlobj.h>

#include <stdexcept>

namespace tessaweave::platform {

std::filesystem::path user_data_folder() {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &folder);
  if (FAILED(result) || folder == nullptr) {
    // The shell's buffer is the caller's to free even when the call fails; CoTaskMemFree ignores
    // nullptr.
    CoTaskMemFree(folder);
    throw std::runtime_error("the local application-data folder is unknown");
  }
  std::filesystem::path path(folder);
  CoTaskMemFree(folder);
  return path;
}

const char* user_data_folder_name() { return "Tessaweave"; }

}  // namespace tessaweave::platform
