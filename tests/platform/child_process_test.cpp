// Starting programs: arguments arrive as they were given, the environment, working folder
// and standard files are the ones asked for, and a child ends by request or at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/process_liveness.h"
#include "platform/stop_request.h"
#include "support/child_role.h"
#include "support/test_files.h"
#include "support/wine.h"
#ifdef _WIN32
#include "platform/windows/windows_api.h"
#endif

#ifndef _WIN32
#include <signal.h>
#endif

namespace tessaweave {
namespace {

using namespace std::chrono_literals;

// Each argument on a line of its own, then standard input, then a line on standard errors.
TW_CHILD_ROLE(echo) {
  // The brackets mark where an argument begins and ends, so an empty one still shows as "[]" and a
  // leading tab or a trailing backslash can be checked.
  for (const auto& argument : arguments) std::cout << '[' << argument << "]\n";
  // Inserting the stream buffer copies standard input up to its end. The flush puts this text into
  // the file before the line on standard errors, which matters when both go to one file.
  std::cout << std::cin.rdbuf() << std::flush;
  std::cerr << "on errors\n";
  // A code other than 0 or 1 shows that the child's own value reaches the parent.
  return 7;
}

// Prints what the child finds in its environment. A missing variable gives "(none)" and an empty
// one gives nothing after the "=", so removed and emptied variables can be told apart.
TW_CHILD_ROLE(report) {
  const auto value = platform::environment_value("TW_CHILD_VALUE");
  const auto removed = platform::environment_value("TW_CHILD_REMOVED");
  const auto empty = platform::environment_value("TW_CHILD_EMPTY");
  std::cout << "value=" << value.value_or("(none)") << "\nremoved=" << removed.value_or("(none)")
            << "\nempty=" << empty.value_or("(none)")
            << "\nfolder=" << std::filesystem::current_path().filename().string() << '\n';
  return 0;
}

// The preparation comes before "ready" because the parent sends its request as soon as it reads
// that word.
TW_CHILD_ROLE(wait_for_stop) {
  platform::prepare_stop_requests();
  std::cout << "ready" << std::endl;
  std::cout << platform::wait_for_stop_request() << std::endl;
  return 0;
}

// Has no way out of its own, so an end seen by the parent must have come from outside. std::endl
// flushes, otherwise "ready" could stay in the buffer and the parent would wait in vain.
TW_CHILD_ROLE(run_forever) {
  std::cout << "ready" << std::endl;
  for (;;) std::this_thread::sleep_for(1s);
}

// Looks into a child's output file every 10 ms until the text turns up anywhere in it, and gives
// false once the limit has passed. The file may not exist yet at the first look.
bool prints(const std::filesystem::path& file, const std::string& text, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(file) && test::read_file(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ChildProcess, ArgumentsAndStandardFilesArriveAsGiven) {
  test::TempDir dir;
  test::write_file(dir.path() / "in.txt", "from input\n");
  // Spaces, quotes and backslashes are what a Windows command line must quote.
  std::vector<std::string> arguments{"plain", "two words", "", "quote\"inside", "trailing\\", "back\\\\slash \" both\\",
                                     "\ttab"};
#ifndef _WIN32
  // An argument with bytes outside ASCII is tried on systems other than Windows.
  arguments.emplace_back("\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xf0\x9f\x8e\xa8");
#endif
  std::string expected;
  // Mirrors the echo role: "two words" becomes the line "[two words]", the empty argument "[]". An
  // argument split in two or dropped changes the lines.
  for (const auto& a : arguments) expected += "[" + a + "]\n";

  struct Case {
    const char* name;
    bool errors_with_output;
  };
  for (const auto& c : {Case{"errors apart", false}, Case{"errors with the output", true}}) {
    SCOPED_TRACE(c.name);
    platform::ChildOptions options;
    options.input = dir.path() / "in.txt";
    options.output = dir.path() / "out.txt";
    // Giving the same path twice asks for one shared file. Both streams must then continue after
    // each other's text, or the line on errors would overwrite the start of the output.
    options.errors = c.errors_with_output ? options.output : dir.path() / "err.txt";
    // The comparison below is with the whole file, so a child whose output was appended to this
    // text would fail it.
    test::write_file(options.output, "left from before, longer than what comes\n");
    auto child = test::start_child_role("echo", arguments, options);
    const auto end = child.wait_for(120s);
    // An empty result means the child was still running at the limit; the assertion stops the test
    // before the result is dereferenced.
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->exited_with(7));
    if (c.errors_with_output) {
      EXPECT_EQ(test::read_file(options.output), expected + "from input\non errors\n");
    } else {
      EXPECT_EQ(test::read_file(options.output), expected + "from input\n");
      EXPECT_EQ(test::read_file(options.errors), "on errors\n");
    }
  }
}

TEST(ChildProcess, EnvironmentChangesAndWorkingFolderApplyToTheChildOnly) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.path() / "work folder");
  platform::ChildOptions options;
  options.folder = dir.path() / "work folder";
  options.output = dir.path() / "out.txt";
  // Three different requests: a text sets the variable, std::nullopt takes it away, and "" keeps
  // it present with an empty value.
  options.environment = {
      {"TW_CHILD_VALUE", "set for the child"}, {"TW_CHILD_REMOVED", std::nullopt}, {"TW_CHILD_EMPTY", ""}};
  // The parent has the removed variable: the child must not inherit it.
  platform::set_environment_value("TW_CHILD_REMOVED", "inherited ✅");
  auto child = test::start_child_role("report", {}, options);
  const auto end = child.wait_for(120s);
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->exited_with(0));
  EXPECT_EQ(test::read_file(options.output), "value=set for the child\nremoved=(none)\nempty=\nfolder=work folder\n");
  EXPECT_FALSE(platform::environment_value("TW_CHILD_VALUE").has_value());
  EXPECT_EQ(platform::environment_value("TW_CHILD_REMOVED"), "inherited ✅");
  // The variable lives in the test process itself, so it is removed again before other tests run
  // in it.
  platform::set_environment_value("TW_CHILD_REMOVED", std::nullopt);
  EXPECT_FALSE(platform::environment_value("TW_CHILD_REMOVED").has_value());
}

TEST(ChildProcess, AStopRequestReachesTheChildsWait) {
  test::TempDir dir;
  platform::ChildOptions options;
  options.output = dir.path() / "out.txt";
  auto child = test::start_child_role("wait_for_stop", {}, options);
  ASSERT_TRUE(prints(options.output, "ready"));
  // Still running after 50 ms, so the end seen later is the answer to the request and not an exit
  // of its own.
  EXPECT_FALSE(child.wait_for(50ms).has_value());
  const bool sent = child.request_stop();
#ifdef _WIN32
  if (!sent && test::running_under_wine()) {
    const auto error = std::system_category().message(static_cast<int>(GetLastError()));
    GTEST_SKIP() << "Wine does not send Ctrl+Break to another process group (GenerateConsoleCtrlEvent: " << error
                 << ")";
  }
  const std::string expected = "CTRL_BREAK_EVENT";
#else
  const std::string expected = "SIGTERM";
#endif
  // Reached on Windows when the request was sent or the test does not run under Wine; there a
  // failed send is a failure, not a skip.
  ASSERT_TRUE(sent);
  const auto end = child.wait_for(60s);
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->exited_with(0));
  EXPECT_EQ(test::read_file(options.output), "ready\n" + expected + "\n");
}

TEST(ChildProcess, KillEndsItAtOnceAndTheOwnerNeverLeavesOneBehind) {
  test::TempDir dir;
  platform::ChildOptions options;
  options.output = dir.path() / "out.txt";
  std::uint64_t id = 0;
  {
    auto child = test::start_child_role("run_forever", {}, options);
    ASSERT_TRUE(prints(options.output, "ready"));
    EXPECT_TRUE(child.running());
    child.kill();
    const auto end = child.wait_for(60s);
    ASSERT_TRUE(end.has_value());
    // A killed child has no exit code; an empty code keeps it apart from one that returned a
    // number.
    EXPECT_FALSE(end->code.has_value());
#ifndef _WIN32
    EXPECT_EQ(end->signal, SIGKILL);
#endif
    auto left = test::start_child_role("run_forever", {}, options);
    // Kept outside the block, because both owners are gone by the time the process is looked up.
    id = left.id();
    ASSERT_TRUE(prints(options.output, "ready"));
    // Moved into another owner, which goes out of scope with it still running.
    platform::ChildProcess owner = std::move(left);
    EXPECT_EQ(owner.id(), id);
  }
  EXPECT_EQ(platform::query_process(id), platform::ProcessState::absent);
}

TEST(ChildProcess, AProgramThatCannotStartThrows) {
  test::TempDir dir;
  // The constructor itself must throw, both for a path that does not exist and for a bare name
  // without a folder.
  EXPECT_THROW(platform::ChildProcess(dir.path() / "no such program.exe", {}), std::system_error);
  EXPECT_THROW(platform::ChildProcess("tessaweave-no-such-program-in-path", {}), std::system_error);
}

}  // namespace
}  // namespace tessaweave
