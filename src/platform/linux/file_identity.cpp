/*
 * Identifies what lies at a path itself: lstat doesn't follow a final symbolic link, and any
 * failure gives nullopt.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>

#include "platform/linux/stat_identity.h"

namespace tessaweave::platform {

std::optional<FileIdentity> identify_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return linux_impl::identity_of(st);
}

}  // namespace tessaweave::platform
