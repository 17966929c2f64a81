/*
 * Looks up settings in the environment on each call and builds the default watch folder below the
 * user's home folder.
 */
#include "core/env_settings.h"

#include "platform/environment.h"
#include "platform/home_folder.h"

namespace tessaweave {

namespace {
// A variable set to an empty text counts as unset and gives the fallback.
std::string env_or(const char* name, const char* fallback) {
  const auto value = platform::environment_value(name);
  return value && !value->empty() ? *value : fallback;
}
}  // namespace

std::string edit_endpoint_url() { return env_or("TESSAWEAVE_EDIT_URL", TW_DEFAULT_EDIT_URL); }
std::string starting_access_code() { return env_or("TESSAWEAVE_ACCESS_CODE", ""); }
std::string channel_link() { return env_or("TESSAWEAVE_CHANNEL_LINK", TW_DEFAULT_CHANNEL_LINK); }

std::filesystem::path default_watch_folder() {
  return platform::home_folder() / "AppData" / "Roaming" / "Adobe" / "CEP" / "extensions" / "com.tessaweave.panel" /
         "god";
}

}  // namespace tessaweave
