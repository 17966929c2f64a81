#include "platform/open_file.h"

#include <algorithm>
#include <limits>

#include "platform/windows/handle_identity.h"
#include "platform/windows/windows_api.h"

namespace tessaweave::platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::size_t kMaxChunk = std::numeric_limits<DWORD>::max() / 2;

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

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

OpenFile OpenFile::open_existing(const std::filesystem::path& path, std::error_code& ec) {
  HANDLE h = open_handle(path, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING, ec);
  return h == INVALID_HANDLE_VALUE ? OpenFile() : OpenFile(reinterpret_cast<std::intptr_t>(h));
}

OpenFile OpenFile::create_new(const std::filesystem::path& path, std::error_code& ec) {
  HANDLE h = open_handle(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW, ec);
  return h == INVALID_HANDLE_VALUE ? OpenFile() : OpenFile(reinterpret_cast<std::intptr_t>(h));
}

FileIdentity OpenFile::identity(std::error_code& ec) const {
  return windows::identity_of(handle_of(handle_), ec).value_or(FileIdentity{});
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
