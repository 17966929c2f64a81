#include "platform/child_process.h"

#include <algorithm>
#include <cwctype>
#include <system_error>

#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_api.h"

namespace tessaweave::platform {

namespace {

// The exit status TerminateProcess gives the child in kill(); ChildExit shows no code for it.
constexpr UINT kKilledStatus = 0xC000013A;  // what Windows reports for a Ctrl+C end

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// Appends `argument` quoted so that CommandLineToArgvW and the C runtime's parser give it
// back unchanged: backslashes double only in front of a quote.
void append_argument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return towupper(x) == towupper(y); });
}

// This process's variables with `changes` applied, as the block CreateProcessW takes:
// "NAME=value" entries, each ended by a null, and a null after the last. Names compare
// without case, as Windows does.
std::wstring child_environment(const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> wide_changes;
  for (const auto& [name, value] : changes) {
    wide_changes.emplace_back(windows::to_wide(name),
                              value ? std::optional<std::wstring>(windows::to_wide(*value)) : std::nullopt);
  }
  std::wstring block;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      // Entries such as "=C:=C:\folder" keep the current folder per drive: their name
      // starts after the first character.
      const auto name = text.substr(0, text.find(L'=', 1));
      const bool changed = std::any_of(wide_changes.begin(), wide_changes.end(),
                                       [&](const auto& change) { return same_name(change.first, name); });
      if (!changed) block.append(text).push_back(L'\0');
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : wide_changes) {
    if (value) block.append(name).append(L"=").append(*value).push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.bInheritHandle = TRUE;
  return attributes;
}

windows::UniqueHandle open_redirect(const std::filesystem::path& file, bool for_output) {
  auto attributes = inheritable();
  HANDLE h = CreateFileW(file.c_str(), for_output ? GENERIC_WRITE : GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                         for_output ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail("cannot open " + windows::to_utf8(file.native()));
  return windows::UniqueHandle(h);
}

// An inheritable copy of this process's standard handle, or none when it has none (a
// window program).
windows::UniqueHandle inherited_standard(DWORD which) {
  HANDLE own = GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return {};
  }
  return windows::UniqueHandle(copy);
}

ChildExit exit_of(HANDLE process, bool killed) {
  ChildExit exit;
  DWORD status = 0;
  if (!killed && GetExitCodeProcess(process, &status)) exit.code = static_cast<int>(status);
  return exit;
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& named, const std::vector<std::string>& arguments,
                           const ChildOptions& options) {
  // Named with a folder, CreateProcessW adds no ".exe" of its own; looked up in PATH it does.
  std::filesystem::path program = named;
  std::error_code ec;
  if (program.has_parent_path() && !program.has_extension() && !std::filesystem::exists(program, ec)) {
    program += L".exe";
  }
  std::wstring line;
  append_argument(line, program.native());
  for (const auto& argument : arguments) append_argument(line, windows::to_wide(argument));
  std::wstring environment = child_environment(options.environment);

  const auto input = options.input.empty() ? inherited_standard(STD_INPUT_HANDLE) : open_redirect(options.input, false);
  const auto output =
      options.output.empty() ? inherited_standard(STD_OUTPUT_HANDLE) : open_redirect(options.output, true);
  windows::UniqueHandle errors;
  if (options.errors.empty()) {
    errors = inherited_standard(STD_ERROR_HANDLE);
  } else if (options.errors != options.output) {
    errors = open_redirect(options.errors, true);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = output.get();
  startup.hStdError = errors.valid() ? errors.get() : output.get();

  PROCESS_INFORMATION info{};
  // A bare name is looked up in PATH by CreateProcessW itself when no application is named.
  const bool search = !program.has_parent_path();
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP;
  if (!CreateProcessW(search ? nullptr : program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                      environment.data(), options.folder.empty() ? nullptr : options.folder.c_str(), &startup, &info)) {
    fail("cannot start " + windows::to_utf8(program.native()));
  }
  CloseHandle(info.hThread);
  handle_ = info.hProcess;
  id_ = info.dwProcessId;
}

ChildProcess::~ChildProcess() { release(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      handle_(std::exchange(other.handle_, nullptr)),
      killed_(other.killed_),
      exit_(std::exchange(other.exit_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    id_ = std::exchange(other.id_, 0);
    handle_ = std::exchange(other.handle_, nullptr);
    killed_ = other.killed_;
    exit_ = std::exchange(other.exit_, std::nullopt);
  }
  return *this;
}

void ChildProcess::release() {
  if (handle_ == nullptr) return;
  if (!exit_) {
    kill();
    wait();
  }
  CloseHandle(handle_);
  handle_ = nullptr;
  id_ = 0;
}

bool ChildProcess::request_stop() {
  return handle_ != nullptr && !exit_ && GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(id_)) != 0;
}

void ChildProcess::kill() {
  if (handle_ == nullptr || exit_) return;
  if (TerminateProcess(handle_, kKilledStatus)) killed_ = true;
}

std::optional<ChildExit> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  if (exit_ || handle_ == nullptr) return exit_;
  const auto ms = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1));
  if (WaitForSingleObject(handle_, ms) != WAIT_OBJECT_0) return std::nullopt;
  exit_ = exit_of(handle_, killed_);
  return exit_;
}

ChildExit ChildProcess::wait() {
  if (exit_ || handle_ == nullptr) return exit_.value_or(ChildExit{});
  WaitForSingleObject(handle_, INFINITE);
  exit_ = exit_of(handle_, killed_);
  return *exit_;
}

bool ChildProcess::running() { return !wait_for(std::chrono::milliseconds(0)).has_value(); }

}  // namespace tessaweave::platform
