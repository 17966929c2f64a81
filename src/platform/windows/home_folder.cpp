#include "platform/home_folder.h"

#include "platform/windows/windows_api.h"
// The shell's folder API on top of it.
#include <shlobj.h>

#include <cstdlib>
#include <stdexcept>

namespace tessaweave::platform {

std::filesystem::path home_folder() {
  // The profile folder as the shell knows it; USERPROFILE only when the shell cannot say.
  PWSTR profile = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &profile) == S_OK && profile && *profile) {
    std::filesystem::path home(profile);
    CoTaskMemFree(profile);
    return home;
  }
  if (profile) CoTaskMemFree(profile);
  if (const wchar_t* env = _wgetenv(L"USERPROFILE"); env && *env) return std::filesystem::path(env);
  throw std::runtime_error("the home folder is unknown: USERPROFILE is not set");
}

}  // namespace tessaweave::platform
