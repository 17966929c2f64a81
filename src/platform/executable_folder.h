#pragma once
// The folder that holds the running executable.
#include <filesystem>

namespace tessaweave::platform {

// Throws std::runtime_error when the executable's location cannot be found.
std::filesystem::path executable_folder();

}  // namespace tessaweave::platform
