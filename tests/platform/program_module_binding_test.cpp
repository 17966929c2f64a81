// How the Linux loader binds modules and where it looks for them: a module is bound
// completely when it loads, and only absolute folders of the library path are searched.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/executable_folder.h"
#include "platform/program_module.h"
#include "support/test_files.h"

namespace tessaweave {
namespace {

TEST(ProgramModuleBinding, AModuleLackingASymbolFailsToLoadInsteadOfAtItsFirstCall) {
  // Its entry calls a function that no library provides: bound lazily, the load and the
  // look-up succeed and the process dies at the call.
  std::string failure;
  try {
    platform::program_module_symbol("tessaweave-sample-unresolved", "tw_sample_calls_nowhere");
  } catch (const std::runtime_error& e) {
    failure = e.what();
  }
  EXPECT_NE(failure.find("cannot load the program module tessaweave-sample-unresolved"), std::string::npos) << failure;
  EXPECT_NE(failure.find("tw_sample_nowhere"), std::string::npos) << failure;
}

// Runs this test program's module test in `folder` with `library_path` as LD_LIBRARY_PATH;
// its exit status.
int run_module_test_in(const std::filesystem::path& folder, const std::string& library_path) {
  platform::ChildOptions options;
  options.folder = folder;
  options.environment = {{"LD_LIBRARY_PATH", library_path}};
  platform::ChildProcess child(platform::executable_file(),
                               {"--gtest_filter=ProgramModule.LoadsOnceAndKeepsTheModuleLoaded"}, options);
  const auto end = child.wait();
  return end.code ? *end.code : 128 + end.signal;
}

TEST(ProgramModuleBinding, EmptyOrRelativeLibraryPathElementsAreNeverSearched) {
  // A planted file of the module's name in the working directory and in a folder named
  // relatively: were either searched, it would be found before the real module.
  test::TempDir dir;
  std::filesystem::create_directory(dir / "lib");
  for (const auto& folder : {dir.path(), dir / "lib"})
    test::write_file(folder / platform::program_module_file("tessaweave-sample-module"), "not a module");
  for (const std::string library_path : {":", "", "lib", "lib:", ":/nonexistent", ".", "./lib"}) {
    EXPECT_EQ(run_module_test_in(dir.path(), library_path), 0) << "LD_LIBRARY_PATH=\"" << library_path << "\"";
  }
}

}  // namespace
}  // namespace tessaweave
