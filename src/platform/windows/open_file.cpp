#include "platform/open_file.h"

#include <algorithm>
#include <limits>

#include "platform/windows/handle_identity.h"
#include "platform/windows/unique_handle.h"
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

// The new handle, or INVALID_HANDLE_VALUE with `ec` set. Access denied (which is also how
// the read-only attribute refuses writing) is reported as errc::permission_denied, as on
// Linux; a handle of another's that shares no access we ask for as
// errc::device_or_resource_busy.
HANDLE open_handle(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                   std::error_code& ec) {
  HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ec.clear();
    return h;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED)
    ec = std::make_error_code(std::errc::permission_denied);
  else if (error == ERROR_SHARING_VIOLATION)
    ec = std::make_error_code(std::errc::device_or_resource_busy);
  else
    ec = last_error();
  return h;
}

// An existing file opened without following a link at `path`: a link fails with
// errc::too_many_symbolic_link_levels, as O_NOFOLLOW does.
HANDLE open_no_link(const std::filesystem::path& path, DWORD access, std::error_code& ec) {
  windows::UniqueHandle h(
      open_handle(path, access, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, ec));
  if (!h.valid()) return INVALID_HANDLE_VALUE;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof(tag))) {
    ec = last_error();
    return INVALID_HANDLE_VALUE;
  }
  // The read-only attribute refuses writing on Windows itself; Wine running as root would
  // let it pass.
  if ((access & GENERIC_WRITE) != 0 && (tag.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ec = std::make_error_code(std::errc::permission_denied);
    return INVALID_HANDLE_VALUE;
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return h.release();
  if (IsReparseTagNameSurrogate(tag.ReparseTag)) {
    ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return INVALID_HANDLE_VALUE;
  }
  // Another kind of reparse point (a cloud placeholder, say) serves its content only to a
  // normal open; the first handle, still open, shows that the second is the same file.
  windows::UniqueHandle content(open_handle(path, access, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, ec));
  if (!content.valid()) return INVALID_HANDLE_VALUE;
  const auto first = windows::identity_of(h.get(), ec);
  if (!first) return INVALID_HANDLE_VALUE;
  const auto second = windows::identity_of(content.get(), ec);
  if (!second) return INVALID_HANDLE_VALUE;
  if (!same_file(*first, *second)) {
    ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return INVALID_HANDLE_VALUE;
  }
  return content.release();
}

}  // namespace

OpenFile OpenFile::open_existing(const std::filesystem::path& path, std::error_code& ec) {
  HANDLE h = open_no_link(path, GENERIC_READ | GENERIC_WRITE, ec);
  return h == INVALID_HANDLE_VALUE ? OpenFile() : OpenFile(reinterpret_cast<std::intptr_t>(h));
}

OpenFile OpenFile::open_to_read(const std::filesystem::path& path, std::error_code& ec) {
  HANDLE h = open_no_link(path, GENERIC_READ, ec);
  return h == INVALID_HANDLE_VALUE ? OpenFile() : OpenFile(reinterpret_cast<std::intptr_t>(h));
}

OpenFile OpenFile::create_new(const std::filesystem::path& path, std::error_code& ec) {
  HANDLE h =
      open_handle(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, ec);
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
