// The message box a window program shows instead of console lines: found on the screen
// by its title, carrying the text, and closed the way a user closes it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_api.h"

namespace tessaweave::platform {
namespace {

BOOL CALLBACK collect_text(HWND child, LPARAM texts) {
  wchar_t buffer[512] = {};
  GetWindowTextW(child, buffer, static_cast<int>(std::size(buffer)));
  reinterpret_cast<std::vector<std::string>*>(texts)->push_back(windows::to_utf8(buffer));
  return TRUE;
}

HWND wait_for_box(const std::string& title) {
  // The first window of a fresh Wine prefix brings up its desktop first, which takes long.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < give_up) {
    if (HWND box = FindWindowW(L"#32770", windows::to_wide(title).c_str())) return box;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

// Not "MessageBox": the system's headers make that name a macro.
TEST(StartupMessage, ShowsTheTextUntilTheUserClosesIt) {
  const std::string title = "Tessaweave — تجربة " + std::to_string(GetCurrentProcessId());
  const std::string text = "⚠️  Tessaweave is already running!\nPlease close the existing instance first.";
  std::atomic<DWORD> thread_id{0};
  std::atomic<bool> returned{false};
  std::thread shower([&] {
    thread_id = GetCurrentThreadId();
    show_message_box(MessageKind::warning, title, text);
    returned = true;
  });

  HWND box = wait_for_box(title);
  std::vector<std::string> texts;
  if (box != nullptr) EnumChildWindows(box, collect_text, reinterpret_cast<LPARAM>(&texts));
  const bool open_while_shown = !returned;
  // Closed the way a user closes it; a box that cannot be found is ended through its
  // thread, so that a failure does not hang the test program.
  if (box != nullptr)
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  else
    PostThreadMessageW(thread_id, WM_QUIT, 0, 0);
  shower.join();

  ASSERT_NE(box, nullptr) << "no message box titled " << title;
  bool found = false;
  for (const auto& t : texts) {
    // The box may show the line end as CR LF.
    std::string plain;
    for (char c : t)
      if (c != '\r') plain += c;
    found = found || plain == text;
  }
  EXPECT_TRUE(found) << "the box does not show the message";
  EXPECT_TRUE(open_while_shown) << "the call returned before the box was closed";
}

}  // namespace
}  // namespace tessaweave::platform
