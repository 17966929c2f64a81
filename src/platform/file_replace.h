#pragma once
// Putting a finished file in place of another in one step.
#include <chrono>
#include <filesystem>
#include <system_error>

namespace tessaweave::platform {

// Renames `source` over `target` (same volume); the target is either the old or the new
// file at every moment. Windows refuses while another program (a viewer, the antivirus,
// the image editor's panel) has the target open without delete sharing: that is retried
// for up to `patience`. On failure both files are as they were and the error is returned.
std::error_code rename_over(const std::filesystem::path& source, const std::filesystem::path& target,
                            std::chrono::milliseconds patience = std::chrono::seconds(2));

}  // namespace tessaweave::platform
