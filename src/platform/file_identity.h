#pragma once
// Which file a path names and which version of it is there: how the write-back tells that
// a file was replaced or changed meanwhile.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tessaweave::platform {

struct FileIdentity {
  std::uint64_t volume = 0;  // device (Linux), volume serial number (Windows)
  std::uint64_t index = 0;   // inode, file index
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // last write
  std::int64_t changed_ns = 0;   // status change: also moves when a save keeps the old write time
  std::uint64_t links = 0;       // hard links: the names the file has, in any folder
  bool regular = false;          // a plain file, not a folder, FIFO, device or link
  bool operator==(const FileIdentity&) const = default;
};

// Whether two identities name the same file, whichever versions of it they saw.
inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.index == b.index;
}

// The identity of what `path` names now; a link there is not followed, so it is not a
// regular file. nullopt when it cannot be looked at.
std::optional<FileIdentity> identify_file(const std::filesystem::path& path);

}  // namespace tessaweave::platform
