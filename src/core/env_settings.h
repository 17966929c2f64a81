#pragma once
// Settings that do not live in config.json: they come from the environment, with the
// build's defaults where one exists.
#include <filesystem>
#include <string>

namespace tessaweave {

// The edit endpoint: TESSAWEAVE_EDIT_URL, else the build's default.
std::string edit_endpoint_url();
// The starting access code: TESSAWEAVE_ACCESS_CODE, else empty. Never log it.
std::string starting_access_code();
// The channel link of the About dialog: TESSAWEAVE_CHANNEL_LINK, else the build's default.
std::string channel_link();
// The folder the image editor's panel extension drops images into:
// {home}/AppData/Roaming/Adobe/CEP/extensions/com.tessaweave.panel/god.
std::filesystem::path default_watch_folder();

}  // namespace tessaweave
