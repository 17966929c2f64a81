#include "platform/home_folder.h"

#include "platform/windows/windows_api.h"
// The shell's folder API on top of it.
#include <shlobj.h>

#include <cstdlib>
#include <stdexcept>

namespace tessaweave::platform {

std::filesystem::path home_folder() {
  // USERPROFILE first, as Python's Path.home() has it (Windows sets it to the profile
  // folder for every process, and a program started with another value honours it); the
  // shell's profile folder when it is missing.
  if (const wchar_t* env = _wgetenv(L"USERPROFILE"); env && *env) return std::filesystem::path(env);
  PWSTR profile = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &profile) == S_OK && profile && *profile) {
    std::filesystem::path home(profile);
    CoTaskMemFree(profile);
    return home;
  }
  if (profile) CoTaskMemFree(profile);
  throw std::runtime_error("the home folder is unknown: USERPROFILE is not set and the shell does not know it");
}

}  // namespace tessaweave::platform
