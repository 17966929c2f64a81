#pragma once
// A file opened to be read and rewritten in place, and making a folder's entries durable:
// what the write-back and the originals' journal need from the system.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/file_identity.h"

namespace tessaweave::platform {

// An open file handle, closed with the object. Every call reports failure through `ec`.
class OpenFile {
 public:
  // An existing file, to read and write: a missing one is not created, a FIFO is not
  // waited on, and other programs may still read, write, rename or delete it. A link at
  // `path` itself (symbolic link, junction) is not opened through: it fails with
  // errc::too_many_symbolic_link_levels. A file that its permissions mark read-only (no write
  // bit at all; the read-only attribute) fails with errc::permission_denied even for a
  // process that may write anything.
  // On Windows a file that another handle holds without sharing writing fails with
  // errc::device_or_resource_busy.
  static OpenFile open_existing(const std::filesystem::path& path, std::error_code& ec);
  // An existing file, to read only; a link at `path` fails as with open_existing.
  static OpenFile open_to_read(const std::filesystem::path& path, std::error_code& ec);
  // A file that must not exist yet, to write.
  static OpenFile create_new(const std::filesystem::path& path, std::error_code& ec);

  OpenFile() = default;
  ~OpenFile() {
    std::error_code ignored;
    close(ignored);
  }
  OpenFile(OpenFile&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}
  OpenFile& operator=(OpenFile&& other) noexcept {
    if (this != &other) {
      std::error_code ignored;
      close(ignored);
      handle_ = std::exchange(other.handle_, kClosed);
    }
    return *this;
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  bool is_open() const { return handle_ != kClosed; }
  FileIdentity identity(std::error_code& ec) const;
  // Up to `count` bytes from `offset`; 0 at the end of the file.
  std::size_t read_at(std::uint64_t offset, void* data, std::size_t count, std::error_code& ec);
  // All `count` bytes at `offset`, or an error.
  void write_at(std::uint64_t offset, const void* data, std::size_t count, std::error_code& ec);
  void truncate(std::uint64_t size, std::error_code& ec);
  // Waits until what was written is on the disk itself, not only in the system's cache.
  void flush_to_disk(std::error_code& ec);
  // Takes this process's exclusive claim on the file, held until the handle is closed or the
  // process ends (however it ends): true when taken, false when another handle holds it. It
  // binds only programs that ask for it too; reading and writing stay open to everyone.
  bool try_lock(std::error_code& ec);
  void close(std::error_code& ec);

 private:
  static constexpr std::intptr_t kClosed = -1;  // also INVALID_HANDLE_VALUE
  explicit OpenFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kClosed;
};

// Makes the entries of `folder` (a file created, renamed or removed there) survive a
// power loss. Windows keeps them with the file's own flush: nothing to do there.
std::error_code flush_folder(const std::filesystem::path& folder);

}  // namespace tessaweave::platform
