/*
 * Picks the base folder by trying three places in order and records which one won. base_folder()
 * gathers the inputs from the process and the platform, choose_base_folder() applies the order,
 * and describe() words the result.
 */
#include "core/base_folder.h"

#include "base/file_io.h"
#include "base/path_text.h"
#include "platform/environment.h"
#include "platform/executable_folder.h"
#include "platform/user_data_folder.h"

namespace tessaweave {

BaseFolder choose_base_folder(const std::optional<std::filesystem::path>& override_folder,
                              const std::filesystem::path& executable_folder,
                              const std::filesystem::path& user_folder) {
  // An override is taken as it is, neither tested for writing nor created.
  if (override_folder) return {*override_folder, BaseFolder::Source::environment};
  if (folder_accepts_new_files(executable_folder)) return {executable_folder, BaseFolder::Source::executable_folder};
  std::filesystem::create_directories(user_folder);
  return {user_folder, BaseFolder::Source::user_data_folder};
}

BaseFolder base_folder() {
  std::optional<std::filesystem::path> override_folder;
  // A variable that is set but empty counts as unset.
  if (const auto home = platform::environment_value("TESSAWEAVE_HOME"); home && !home->empty()) {
    override_folder = path_from_utf8(*home);
  }
  const auto exe = platform::executable_folder();
  // Only asked for when the program's own folder is not writable.
  if (override_folder || folder_accepts_new_files(exe)) return choose_base_folder(override_folder, exe, {});
  return choose_base_folder(std::nullopt, exe, platform::user_data_folder() / platform::user_data_folder_name());
}

std::string describe(BaseFolder::Source source) {
  switch (source) {
    case BaseFolder::Source::given:
      return "given by the caller";
    case BaseFolder::Source::environment:
      return "set by TESSAWEAVE_HOME";
    case BaseFolder::Source::executable_folder:
      return "the program's folder";
    case BaseFolder::Source::user_data_folder:
      return "the per-user folder, as the program's folder is not writable";
  }
  // Reached only for a value outside the enumeration; the switch has no default, so compilers can
  // warn when a new source has no text.
  return "";
}

}  // namespace tessaweave
