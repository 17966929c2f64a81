#pragma once
// The user's home folder: HOME on Linux, USERPROFILE on Windows.
#include <filesystem>

namespace tessaweave::platform {

// Throws std::runtime_error when the environment names no home folder.
std::filesystem::path home_folder();

}  // namespace tessaweave::platform
