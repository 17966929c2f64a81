/*
 * Wraps a Linux file descriptor for opening, positioned reading and writing, locking and flushing.
 * Failures are reported through error codes, which successful calls clear. Reads and writes carry
 * their own offset, so they neither use nor move the descriptor's file position. Closing sets the
 * handle to kClosed, which makes a second close harmless.
 */
#include "platform/open_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/stat_identity.h"

namespace tessaweave::platform {

namespace {

// Must be called straight after the failing call, before another one can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

// No O_CREAT: a vanished file is not made again. O_NOFOLLOW: a link at the path fails with
// ELOOP instead of opening the file it leads to. O_NONBLOCK: a FIFO is not waited on.
int open_no_link(const std::filesystem::path& path, int access, std::error_code& ec) {
  for (;;) {
    const int fd = ::open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EINTR) continue;
    ec = fd < 0 ? last_error() : std::error_code{};
    return fd;
  }
}

}  // namespace

OpenFile OpenFile::open_existing(const std::filesystem::path& path, std::error_code& ec) {
  const int fd = open_no_link(path, O_RDWR, ec);
  if (fd < 0) return OpenFile();
  OpenFile file(fd);
  // Root opens any file for writing: a file whose owner took every write bit away is still
  // one the user made read-only.
  struct stat st {};
  // Checking the open descriptor instead of the path examines the very file that was opened, even
  // if the path has been replaced since.
  if (::fstat(fd, &st) != 0) {
    ec = last_error();
    return OpenFile();
  }
  // Mode 0444 has none of the write bits and is refused; 0644 keeps the owner's bit and passes.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    ec = std::make_error_code(std::errc::permission_denied);
    return OpenFile();
  }
  return file;
}

OpenFile OpenFile::open_to_read(const std::filesystem::path& path, std::error_code& ec) {
  const int fd = open_no_link(path, O_RDONLY, ec);
  return fd < 0 ? OpenFile() : OpenFile(fd);
}

OpenFile OpenFile::create_new(const std::filesystem::path& path, std::error_code& ec) {
  // O_EXCL makes this fail when anything is already at the path, even a dangling link, so an
  // existing file is never truncated. The umask may narrow 0644.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ec = fd < 0 ? last_error() : std::error_code{};
  return fd < 0 ? OpenFile() : OpenFile(fd);
}

FileIdentity OpenFile::identity(std::error_code& ec) const {
  struct stat st {};
  if (::fstat(fd_of(handle_), &st) != 0) {
    ec = last_error();
    return {};
  }
  ec.clear();
  return linux_impl::identity_of(st);
}

// Makes one successful read at most, so fewer bytes than asked may come back. Zero with a clear ec
// means end of file when count isn't zero; zero with ec set means failure.
std::size_t OpenFile::read_at(std::uint64_t offset, void* data, std::size_t count, std::error_code& ec) {
  for (;;) {
    const ssize_t n = ::pread(fd_of(handle_), data, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    ec = n < 0 ? last_error() : std::error_code{};
    return n < 0 ? 0 : static_cast<std::size_t>(n);
  }
}

void OpenFile::write_at(std::uint64_t offset, const void* data, std::size_t count, std::error_code& ec) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < count) {
    // pwrite may take only part: if 4 of 10 bytes go out, the next round writes 6 at offset + 4.
    // After an error, the earlier part stays written.
    const ssize_t n = ::pwrite(fd_of(handle_), bytes + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ec = last_error();
      return;
    }
    // Without this, a write that makes no progress would loop forever.
    if (n == 0) {
      ec = std::make_error_code(std::errc::io_error);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
  ec.clear();
}

void OpenFile::truncate(std::uint64_t size, std::error_code& ec) {
  ec = ::ftruncate(fd_of(handle_), static_cast<off_t>(size)) == 0 ? std::error_code{} : last_error();
}

void OpenFile::flush_to_disk(std::error_code& ec) {
  ec = ::fsync(fd_of(handle_)) == 0 ? std::error_code{} : last_error();
}

// False with a clear ec means the lock is held through another open of the file; false with ec set
// means locking itself failed.
bool OpenFile::try_lock(std::error_code& ec) {
  ec.clear();
  for (;;) {
    if (::flock(fd_of(handle_), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) {
      ec = last_error();
      return false;
    }
  }
}

void OpenFile::close(std::error_code& ec) {
  ec.clear();
  if (handle_ == kClosed) return;
  const int fd = fd_of(handle_);
  // Marked closed before the call, because Linux frees the descriptor even when close reports an
  // error, and a retry could close a reused number.
  handle_ = kClosed;
  if (::close(fd) != 0) ec = last_error();
}

// Syncing the folder itself makes created or renamed entries durable, which syncing only the file
// doesn't guarantee.
std::error_code flush_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  // The error is captured before close can change errno.
  const std::error_code ec = ::fsync(fd) == 0 ? std::error_code{} : last_error();
  ::close(fd);
  return ec;
}

}  // namespace tessaweave::platform
