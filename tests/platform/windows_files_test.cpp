// What only Windows does to files and processes: another program's open handle blocks
// a rename over the file, and process ids come back quickly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "base/path_text.h"
#include "platform/process_liveness.h"
#include "support/test_files.h"
#include "platform/windows/windows_api.h"

namespace tessaweave {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The names in `folder`: the target alone once a replace is over, no temporary file.
std::vector<fs::path> entries_in(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// The way a viewer or the antivirus holds a file: open for reading, sharing reads and
// writes but not deletion.
HANDLE hold(const fs::path& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(HeldFile, ReplaceWaitsForAShortHoldAndThenSucceeds) {
  test::TempDir sandbox;
  const fs::path target = sandbox / path_from_utf8("\xd9\x86\xd8\xaa\xd9\x8a\xd8\xac\xd8\xa9.png");  // نتيجة.png
  replace_file(target, "old");
  HANDLE held = hold(target);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread release([held] {
    std::this_thread::sleep_for(400ms);
    CloseHandle(held);
  });
  EXPECT_NO_THROW(replace_file(target, "new"));
  release.join();
  EXPECT_EQ(read_file(target, 100), "new");
  EXPECT_EQ(entries_in(sandbox.path()), std::vector<fs::path>{target.filename()});
}

TEST(HeldFile, ReplaceGivesUpAfterItsPatienceAndLeavesTheFileIntact) {
  test::TempDir sandbox;
  const fs::path target = sandbox / "config.json";
  replace_file(target, "old");
  HANDLE held = hold(target);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(replace_file(target, "new"), FileError);
  const auto waited = std::chrono::steady_clock::now() - started;
  CloseHandle(held);
  // It did retry (a first refusal would return at once), and the wait stays bounded.
  EXPECT_GE(waited, 1s);
  EXPECT_LT(waited, 10s);
  EXPECT_EQ(read_file(target, 100), "old");
  EXPECT_EQ(entries_in(sandbox.path()), std::vector<fs::path>{target.filename()});
}

// A child process that ends at once with `code`; its handle keeps its id from reuse.
PROCESS_INFORMATION run_child(DWORD code) {
  std::wstring command = L"cmd.exe /c exit " + std::to_wstring(code);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &info)) {
    ADD_FAILURE() << "cannot start cmd.exe: " << GetLastError();
    return info;
  }
  WaitForSingleObject(info.hProcess, 10'000);
  return info;
}

TEST(ProcessLiveness, AProcessThatExitedIsAbsentWhateverItsExitCode) {
  for (const DWORD code : {DWORD{0}, DWORD{1}, DWORD{STILL_ACTIVE}}) {
    SCOPED_TRACE(code);
    const PROCESS_INFORMATION child = run_child(code);
    ASSERT_NE(child.hProcess, nullptr);
    DWORD exit_code = 0;
    ASSERT_TRUE(GetExitCodeProcess(child.hProcess, &exit_code));
    ASSERT_EQ(exit_code, code);
    EXPECT_EQ(platform::query_process(child.dwProcessId), platform::ProcessState::absent);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
  EXPECT_EQ(platform::query_process(platform::current_process_id()), platform::ProcessState::exists);
  EXPECT_EQ(platform::query_process(0), platform::ProcessState::absent);
}

TEST(ProcessLiveness, ALockOlderThanTheProcessHoldingItsIdNamesAReusedId) {
  test::TempDir sandbox;
  const fs::path lock = sandbox / "tessaweave_single_instance.lock";
  const std::uint64_t me = platform::current_process_id();
  replace_file(lock, std::to_string(me));
  // Written by this process after it started: its owner runs.
  EXPECT_EQ(platform::query_lock_owner(me, lock), platform::ProcessState::exists);
  // Written an hour before this process existed: the id was handed out again since.
  fs::last_write_time(lock, fs::last_write_time(lock) - std::chrono::hours(1));
  EXPECT_EQ(platform::query_lock_owner(me, lock), platform::ProcessState::absent);
  // Without the file there is nothing to compare: the id alone decides.
  EXPECT_EQ(platform::query_lock_owner(me, sandbox / "missing.lock"), platform::ProcessState::exists);
}

}  // namespace
}  // namespace tessaweave
