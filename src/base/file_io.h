#pragma once
// Whole-file reads with a size limit and the durable write-then-replace: the one way the code reads
// a file it was handed and saves a file it owns.
//
// Only regular files are read: a folder, FIFO, device or socket with a file's name is
// refused before it is opened, so no reader blocks on a pipe nobody writes to. Callers
// turn FileError into their own error type; what() is ready to show.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessaweave {

class FileError : public std::runtime_error {
 public:
  enum class Kind {
    missing,      // no such file
    not_regular,  // a folder, FIFO, device or socket
    too_large,    // over the caller's limit
    io,           // the system refused to open, read or write it
  };
  FileError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Throws FileError unless `path` names a regular file (links are followed).
// Returns its size.
std::uintmax_t require_regular_file(const std::filesystem::path& path);

// The whole content of a regular file of at most `limit` bytes.
std::string read_file(const std::filesystem::path& path, std::uintmax_t limit);
std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path, std::uintmax_t limit);

// The first `count` bytes of a regular file (all of it when it is shorter) and its size.
struct FilePrefix {
  std::vector<std::uint8_t> bytes;
  std::uintmax_t size = 0;
  bool complete() const { return bytes.size() == size; }
};
FilePrefix read_file_prefix(const std::filesystem::path& path, std::size_t count);

// The durable save: writes `bytes` to a new temporary file of its own in the folder of
// `path`, flushes it to the disk, renames it over `path` and flushes the folder, so that
// neither a failed save nor a crash or power loss leaves half a file: `path` holds the old
// content or the new. The temporary file is removed on failure. A `path` another program
// holds open is waited for a short, bounded time (Windows), then left intact. Throws
// FileError (Kind::io).
void replace_file(const std::filesystem::path& path, std::string_view bytes);

// True when a new file can be created in `folder` (it is tried, then removed): unlike
// permission bits this also sees read-only mounts and access lists.
bool folder_accepts_new_files(const std::filesystem::path& folder);

}  // namespace tessaweave
