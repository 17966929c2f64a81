/*
 * Lets a test binary start itself again as a helper process. Static registration objects fill a
 * map from role name to function before main() runs; the parent passes a switch and a role name on
 * the command line, and the child looks the name up there.
 */
#include "support/child_role.h"

#include <cstdio>
#include <exception>
#include <map>
#include <string_view>

#include "platform/executable_folder.h"

namespace tessaweave::test {

namespace {

constexpr std::string_view kRoleSwitch = "--tw-child-role";

// Built on first use: the roles register while static objects are made, in any order.
std::map<std::string, ChildRoleFunction>& roles() {
  static std::map<std::string, ChildRoleFunction> registered;
  return registered;
}

}  // namespace

// A second role of the same name is ignored: emplace keeps the first.
ChildRole::ChildRole(const char* name, ChildRoleFunction run) { roles().emplace(name, run); }

platform::ChildProcess start_child_role(const std::string& role, const std::vector<std::string>& arguments,
                                        const platform::ChildOptions& options) {
  std::vector<std::string> all{std::string(kRoleSwitch), role};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return platform::ChildProcess(platform::executable_file(), all, options);
}

bool run_child_role(int argc, char** argv, int& status) {
  // The switch without a role name is not a role call, so the tests run.
  if (argc < 3 || argv[1] != kRoleSwitch) return false;
  const auto found = roles().find(argv[2]);
  if (found == roles().end()) {
    std::fprintf(stderr, "no child role named %s\n", argv[2]);
    status = 2;
    return true;
  }
  try {
    // The role sees only what follows the program, the switch and its name.
    status = found->second(std::vector<std::string>(argv + 3, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "child role %s: %s\n", argv[2], e.what());
    status = 3;
  }
  return true;
}

}  // namespace tessaweave::test
