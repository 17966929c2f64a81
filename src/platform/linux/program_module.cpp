#include "platform/program_module.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <stdexcept>

namespace tessaweave::platform {

std::string program_module_file(const std::string& name) { return name + ".so"; }

void* program_module_symbol(const std::string& name, const char* symbol) {
  // dlopen counts its own references; the map only saves the search on later calls.
  static std::mutex mutex;
  static std::map<std::string, void*, std::less<>> loaded;
  const std::lock_guard lock(mutex);
  auto it = loaded.find(name);
  if (it == loaded.end()) {
    // A bare file name: found through the run path of the executable, which calls here.
    void* handle = dlopen(program_module_file(name).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* reason = dlerror();
      throw std::runtime_error("cannot load the program module " + name + ": " + (reason ? reason : "unknown error"));
    }
    it = loaded.emplace(name, handle).first;
  }
  dlerror();
  void* address = dlsym(it->second, symbol);
  if (!address) {
    const char* reason = dlerror();
    throw std::runtime_error("the program module " + name + " lacks " + symbol + (reason ? std::string(": ") + reason : ""));
  }
  return address;
}

}  // namespace tessaweave::platform
