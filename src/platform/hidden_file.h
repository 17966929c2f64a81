#pragma once
// Files of the program's own that lie among the user's files and should not show there.
#include <filesystem>

namespace tessaweave::platform {

// Hides the file in the system's file browser: on Windows its hidden attribute; elsewhere
// a name that starts with a dot already hides it, and nothing is done. Never throws.
void hide_file(const std::filesystem::path& path) noexcept;

}  // namespace tessaweave::platform
