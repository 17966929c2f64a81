#pragma once
// A FileIdentity from what stat() or fstat() reports. Only for files in this folder.
#include <sys/stat.h>

#include <cstdint>

#include "platform/file_identity.h"

namespace tessaweave::platform::linux_impl {

inline FileIdentity identity_of(const struct stat& st) {
  FileIdentity id;
  id.volume = static_cast<std::uint64_t>(st.st_dev);
  id.index = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  id.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  id.links = static_cast<std::uint64_t>(st.st_nlink);
  id.regular = S_ISREG(st.st_mode);
  return id;
}

}  // namespace tessaweave::platform::linux_impl
