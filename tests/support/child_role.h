#pragma once
// Work a test does in another process (to hold a lock there, to be killed mid-write, to
// wait for a stop request): the test program starts itself with the name of a role, and
// the role runs instead of the tests. The same test then runs on Linux and on Windows,
// where there is no fork().
//
//   TW_CHILD_ROLE(hold_lock) {            // arguments: what the test passed
//     ... return 0;                        // the child's exit status
//   }
//   auto child = test::start_child_role("hold_lock", {path.string()});
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace tessaweave::test {

using ChildRoleFunction = int (*)(const std::vector<std::string>& arguments);

// Made by TW_CHILD_ROLE while the program starts.
class ChildRole {
 public:
  ChildRole(const char* name, ChildRoleFunction run);
};

#define TW_CHILD_ROLE(name)                                                                                  \
  static int tw_child_role_##name(const std::vector<std::string>& arguments);                                \
  static const ::tessaweave::test::ChildRole tw_child_role_registration_##name(#name, tw_child_role_##name); \
  static int tw_child_role_##name([[maybe_unused]] const std::vector<std::string>& arguments)

// Starts this test program as `role` with `arguments` (UTF-8 on Linux; on Windows the
// arguments reach the role through the ANSI code page, so keep them ASCII there).
platform::ChildProcess start_child_role(const std::string& role, const std::vector<std::string>& arguments = {},
                                        const platform::ChildOptions& options = {});

// For a test program's main(): when its arguments name a role, runs it, stores its exit
// status in `status` and returns true.
bool run_child_role(int argc, char** argv, int& status);

}  // namespace tessaweave::test
