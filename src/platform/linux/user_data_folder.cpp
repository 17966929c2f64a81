#include "platform/user_data_folder.h"

#include <cstdlib>

#include "platform/home_folder.h"

namespace tessaweave::platform {

std::filesystem::path user_data_folder() {
  // The base directory specification ignores a relative XDG_DATA_HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
  return home_folder() / ".local" / "share";
}

const char* user_data_folder_name() { return "tessaweave"; }

}  // namespace tessaweave::platform
