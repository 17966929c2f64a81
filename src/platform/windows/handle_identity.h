#pragma once
// A FileIdentity from an open handle. Only for files in this folder.
#include <optional>
#include <system_error>

#include "platform/file_identity.h"
#include "platform/windows/windows_api.h"

namespace tessaweave::platform::windows {

// The identity of the file `h` is open on; nullopt with `ec` set when it cannot be read.
std::optional<FileIdentity> identity_of(HANDLE h, std::error_code& ec);

}  // namespace tessaweave::platform::windows
