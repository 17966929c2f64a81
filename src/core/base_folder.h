#pragma once
// Where config.json, assets/ and logs/ live: the rule that picks the base folder.
#include <filesystem>
#include <optional>
#include <string>

namespace tessaweave {

// Where config.json, assets/ and logs/ live, and why there.
struct BaseFolder {
  enum class Source {
    given,              // named by the caller (tests, tools)
    environment,        // TESSAWEAVE_HOME
    executable_folder,  // the folder of the program, when files can be made there
    user_data_folder,   // the per-user folder of an installed program
  };
  std::filesystem::path path;
  Source source = Source::given;
};

// The rule on explicit inputs: `override_folder` when given; else `executable_folder`
// when a new file can be created there (a portable copy, a build folder); else
// `user_folder`, created when missing. Throws std::filesystem::filesystem_error when the
// per-user folder cannot be created.
BaseFolder choose_base_folder(const std::optional<std::filesystem::path>& override_folder,
                              const std::filesystem::path& executable_folder, const std::filesystem::path& user_folder);
// The rule for this process: TESSAWEAVE_HOME, the executable's folder, the platform's
// per-user data folder.
BaseFolder base_folder();
// "set by TESSAWEAVE_HOME", "the program's folder", ... for the log.
std::string describe(BaseFolder::Source source);

}  // namespace tessaweave
