/*
 * Locates the running program through the /proc/self/exe link, which doesn't depend on argv[0] or
 * the working folder, and throws if it cannot be read.
 */
#include "platform/executable_folder.h"

#include <stdexcept>
#include <system_error>

namespace tessaweave::platform {

std::filesystem::path executable_file() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the running executable: " + ec.message());
  return exe;
}

std::filesystem::path executable_folder() { return executable_file().parent_path(); }

}  // namespace tessaweave::platform
