#pragma once
// The running executable and the folder that holds it.
#include <filesystem>

namespace tessaweave::platform {

// Throws std::runtime_error when the executable's location cannot be found.
std::filesystem::path executable_file();
std::filesystem::path executable_folder();

}  // namespace tessaweave::platform
