#include "platform/file_identity.h"

#include <algorithm>
#include <limits>

#include "platform/windows/windows_api.h"

namespace tessaweave::platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::size_t kMaxChunk = std::numeric_limits<DWORD>::max() / 2;

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// FILETIME and LARGE_INTEGER times count 100 ns steps.
std::int64_t nanoseconds(std::int64_t ticks) { return ticks * 100; }

std::int64_t ticks_of(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

std::optional<FileIdentity> identity_of(HANDLE h, std::error_code& ec) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    ec = last_error();
    return std::nullopt;
  }
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof(basic))) {
    ec = last_error();
    return std::nullopt;
  }
  FileIdentity id;
  id.volume = info.dwVolumeSerialNumber;
  id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  id.modified_ns = nanoseconds(ticks_of(info.ftLastWriteTime));
  id.changed_ns = nanoseconds(basic.ChangeTime.QuadPart);
  id.regular = GetFileType(h) == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  ec.clear();
  return id;
}

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

// The new handle, or INVALID_HANDLE_VALUE with `ec` set.
HANDLE open_handle(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition,
                   std::error_code& ec) {
  HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    ec = last_error();
  else
    ec.clear();
  return h;
}

}  // namespace

std::optional<FileIdentity> identify_file(const std::filesystem::path& path) {
  // Backup semantics lets a folder be looked at too, so that it is seen as not regular.
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::error_code ec;
  auto id = identity_of(h, ec);
  CloseHandle(h);
  return id;
}

OpenFile OpenFile::open_existing(const std::filesystem::path& path, std::error_code& ec) {
  HANDLE h = open_handle(path, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING, ec);
  return h == INVALID_HANDLE_VALUE ? OpenFile() : OpenFile(reinterpret_cast<std::intptr_t>(h));
}

OpenFile OpenFile::create_new(const std::filesystem::path& path, std::error_code& ec) {
  HANDLE h = open_handle(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW, ec);
  return h == INVALID_HANDLE_VALUE ? OpenFile() : OpenFile(reinterpret_cast<std::intptr_t>(h));
}

FileIdentity OpenFile::identity(std::error_code& ec) const {
  return identity_of(handle_of(handle_), ec).value_or(FileIdentity{});
}

std::size_t OpenFile::read_at(std::uint64_t offset, void* data, std::size_t count, std::error_code& ec) {
  OVERLAPPED o = at(offset);
  DWORD got = 0;
  if (!ReadFile(handle_of(handle_), data, static_cast<DWORD>(std::min(count, kMaxChunk)), &got, &o)) {
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) {
      ec.clear();
      return 0;
    }
    ec = std::error_code(static_cast<int>(error), std::system_category());
    return 0;
  }
  ec.clear();
  return got;
}

void OpenFile::write_at(std::uint64_t offset, const void* data, std::size_t count, std::error_code& ec) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < count) {
    OVERLAPPED o = at(offset + done);
    DWORD wrote = 0;
    if (!WriteFile(handle_of(handle_), bytes + done, static_cast<DWORD>(std::min(count - done, kMaxChunk)), &wrote,
                   &o)) {
      ec = last_error();
      return;
    }
    if (wrote == 0) {
      ec = std::make_error_code(std::errc::io_error);
      return;
    }
    done += wrote;
  }
  ec.clear();
}

void OpenFile::truncate(std::uint64_t size, std::error_code& ec) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  ec = SetFileInformationByHandle(handle_of(handle_), FileEndOfFileInfo, &end, sizeof(end)) ? std::error_code{}
                                                                                            : last_error();
}

void OpenFile::flush_to_disk(std::error_code& ec) {
  ec = FlushFileBuffers(handle_of(handle_)) ? std::error_code{} : last_error();
}

bool OpenFile::try_lock(std::error_code& ec) {
  // Windows locks are mandatory for the bytes they cover: one byte far past any real end
  // of file keeps reads and writes of the content open to other handles.
  OVERLAPPED o = at(std::uint64_t{1} << 62);
  if (LockFileEx(handle_of(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o)) {
    ec.clear();
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
    ec.clear();
    return false;
  }
  ec = std::error_code(static_cast<int>(error), std::system_category());
  return false;
}

void OpenFile::close(std::error_code& ec) {
  ec.clear();
  if (handle_ == kClosed) return;
  HANDLE h = handle_of(handle_);
  handle_ = kClosed;
  if (!CloseHandle(h)) ec = last_error();
}

std::error_code flush_folder(const std::filesystem::path&) { return {}; }

}  // namespace tessaweave::platform
