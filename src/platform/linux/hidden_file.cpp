#include "platform/hidden_file.h"

namespace tessaweave::platform {

// File browsers hide names that start with a dot; there is no attribute to set.
void hide_file(const std::filesystem::path&) noexcept {}

}  // namespace tessaweave::platform
