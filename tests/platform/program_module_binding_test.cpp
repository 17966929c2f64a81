// How the Linux loader binds modules and where it looks for them: a module is bound
// completely when it loads, and only absolute folders of the library path are searched.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/program_module.h"
#include "support/test_files.h"

extern char** environ;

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
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("LD_LIBRARY_PATH=", 0) != 0) env.emplace_back(*e);
  }
  env.push_back("LD_LIBRARY_PATH=" + library_path);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=ProgramModule.LoadsOnceAndKeepsTheModuleLoaded";
  char* argv[] = {self.data(), filter.data(), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) == 0) execve(self.c_str(), argv, envp.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
