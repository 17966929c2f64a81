#pragma once
// A FileIdentity from an open handle. Only for files in this folder.
#include <optional>
#include <system_error>

#include "platform/file_identity.h"
#include "platform/windows/windows_api.h"

namespace tessaweave::platform::windows {

// The identity of the file `h` is open on; nullopt with `ec` set when it cannot be read.
std::optional<FileIdentity> identity_of(HANDLE h, std::error_code& ec);

// True when `h` (opened with FILE_FLAG_OPEN_REPARSE_POINT) is open on a link itself: a
// symbolic link, junction or mount point, whose reparse tag names another file. Other
// reparse points (cloud placeholders, deduplicated files) hold the file's own content.
bool is_link(HANDLE h, std::error_code& ec);

}  // namespace tessaweave::platform::windows
