/*
 * Finds the home folder from HOME or, when that is unset or empty, from the user's password
 * database entry, and throws if neither names one.
 */
#include "platform/home_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace tessaweave::platform {

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  throw std::runtime_error("the home folder is unknown: HOME is not set");
}

}  // namespace tessaweave::platform
