#pragma once
// Names of files as the pipeline shows and judges them.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

namespace tessaweave {

// The last path component, the name with its extension.
inline std::string file_name_of(const std::filesystem::path& path) { return path.filename().string(); }

// The part of the last component from its last dot on, in lower case; empty when there
// is no dot, or the dot is the first or the last character of the name.
inline std::string file_extension(const std::filesystem::path& path) {
  const std::string name = file_name_of(path);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  std::string ext = name.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace tessaweave
