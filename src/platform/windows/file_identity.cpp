/*
 * Reads a file's identity and state from an open handle. identify_file opens the path and passes
 * the handle to identity_of, which combines two system queries with the answer of is_link. A
 * failed query gives an empty result and an error code; identify_file drops that code, so its
 * caller learns only that there is no identity.
 */
#include "platform/file_identity.h"

#include "platform/windows/handle_identity.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/windows_api.h"

namespace tessaweave::platform {

namespace windows {

namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// FILETIME and LARGE_INTEGER times count 100 ns steps.
std::int64_t nanoseconds(std::int64_t ticks) { return ticks * 100; }

std::int64_t ticks_of(const FILETIME& t) {
  // Widened before the shift, because shifting a 32-bit value by 32 is undefined; halves 1 and 5
  // give 4294967301.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

}  // namespace

bool is_link(HANDLE h, std::error_code& ec) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof(tag))) {
    ec = last_error();
    return false;
  }
  ec.clear();
  // A reparse point alone is not enough: only tags that stand for another name, such as symbolic
  // links and junctions, count as links.
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag);
}

std::optional<FileIdentity> identity_of(HANDLE h, std::error_code& ec) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    ec = last_error();
    return std::nullopt;
  }
  // The change time is missing from the first query's result, hence this second one.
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
  id.links = info.nNumberOfLinks;
  const bool link = is_link(h, ec);
  // is_link returns false both for a plain file and on failure; only the code, cleared on success,
  // tells them apart.
  if (ec) return std::nullopt;
  id.regular = GetFileType(h) == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !link;
  return id;
}

}  // namespace windows

std::optional<FileIdentity> identify_file(const std::filesystem::path& path) {
  // Backup semantics lets a folder be looked at too, so that it is seen as not regular; a
  // link is looked at itself, not followed.
  const windows::UniqueHandle h(
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return std::nullopt;
  std::error_code ec;
  return windows::identity_of(h.get(), ec);
}

}  // namespace tessaweave::platform
