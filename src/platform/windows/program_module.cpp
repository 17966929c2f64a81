#include "platform/program_module.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/executable_folder.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_api.h"

namespace tessaweave::platform {

std::string program_module_file(const std::string& name) { return name + ".dll"; }

void* program_module_symbol(const std::string& name, const char* symbol) {
  static std::mutex mutex;
  static std::map<std::string, HMODULE, std::less<>> loaded;
  const std::lock_guard lock(mutex);
  auto it = loaded.find(name);
  if (it == loaded.end()) {
    // The full path beside the executable, never the search path; the module's own
    // dependencies come from its folder and the system folder.
    const std::filesystem::path file = executable_folder() / windows::to_wide(program_module_file(name));
    HMODULE handle =
        LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!handle) {
      throw std::runtime_error("cannot load the program module " + name + " (" + windows::to_utf8(file.native()) +
                               "): " + windows::error_text(GetLastError()));
    }
    it = loaded.emplace(name, handle).first;
  }
  // GetProcAddress hands out a function address as FARPROC; the caller knows its type.
  void* address = reinterpret_cast<void*>(GetProcAddress(it->second, symbol));
  if (!address) {
    throw std::runtime_error("the program module " + name + " lacks " + symbol + ": " +
                             windows::error_text(GetLastError()));
  }
  return address;
}

}  // namespace tessaweave::platform
