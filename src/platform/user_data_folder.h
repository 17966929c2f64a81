#pragma once
// Where a program keeps the user's own data when it cannot keep it beside itself:
// $XDG_DATA_HOME (default ~/.local/share) on Linux, %LOCALAPPDATA% on Windows.
#include <filesystem>

namespace tessaweave::platform {

// The per-user data folder of this system (not the program's own folder below it).
// Throws std::runtime_error when neither the environment nor the system names one.
std::filesystem::path user_data_folder();

// The name of the program's own folder below user_data_folder(), in the system's usual
// spelling: "tessaweave" on Linux, "Tessaweave" on Windows.
const char* user_data_folder_name();

}  // namespace tessaweave::platform
