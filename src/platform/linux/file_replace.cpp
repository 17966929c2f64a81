#include "platform/file_replace.h"

namespace tessaweave::platform {

// rename(2) replaces a file other processes hold open; nothing to wait for.
std::error_code rename_over(const std::filesystem::path& source, const std::filesystem::path& target,
                            std::chrono::milliseconds) {
  std::error_code ec;
  std::filesystem::rename(source, target, ec);
  return ec;
}

}  // namespace tessaweave::platform
