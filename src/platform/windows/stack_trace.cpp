/*
 * Turns the calling thread's stack into text, one indented line per return address, innermost
 * first. Each address is written relative to the module that holds it, or raw when no module does.
 */
#include "platform/stack_trace.h"

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "platform/windows/wide_text.h"
#include "platform/windows/windows_api.h"

namespace tessaweave::platform {

namespace {

// "tessaweave.exe+0x1a2b3": enough to find the function with the build's map or debug
// files, without shipping symbols or loading dbghelp in a failing process.
std::string describe(void* frame) {
  HMODULE module = nullptr;
  // The unchanged-refcount flag means the module gains no reference, so nothing has to be freed
  // afterwards.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(frame), &module)) {
    return fmt::format("{}", frame);
  }
  wchar_t name[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, name, MAX_PATH);
  const std::wstring path(name, length);
  const auto slash = path.find_last_of(L"\\/");
  // An offset from the load base stays the same wherever the module is loaded: base 0x7ff600000000
  // and frame 0x7ff60001a2b3 give 0x1a2b3.
  const auto offset = reinterpret_cast<std::uintptr_t>(frame) - reinterpret_cast<std::uintptr_t>(module);
  return fmt::format("{}+0x{:x}", windows::to_utf8(path.substr(slash == std::wstring::npos ? 0 : slash + 1)), offset);
}

}  // namespace

std::string current_stack_trace() {
  try {
    void* frames[64];
    const USHORT count = CaptureStackBackTrace(0, 64, frames, nullptr);
    std::string trace;
    for (USHORT i = 0; i < count; ++i) {
      trace += "  ";
      trace += describe(frames[i]);
      trace += '\n';
    }
    return trace;
  } catch (...) {
    // Building the text can throw, for instance when memory runs out; the caller then gets an
    // empty trace instead of a second failure.
    return {};
  }
}

}  // namespace tessaweave::platform
