#include "platform/program_module.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tessaweave::platform {

namespace {

// The folders the dynamic linker searches for the executable's own libraries, in its
// order: LD_LIBRARY_PATH, the run path ($ORIGIN expanded), the system folders. Asked
// for explicitly because a bare name given to dlopen is searched by the run path of
// the object that calls it, and that is not always the executable (the sanitizers'
// runtime intercepts dlopen, for one). Only absolute folders: an empty or relative
// element of LD_LIBRARY_PATH would stand for the working directory, which may be the
// folder of images being watched or anything else the user happens to be in.
std::vector<std::string> library_folders() {
  void* program = dlopen(nullptr, RTLD_NOW);
  Dl_serinfo size{};
  if (!program || dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0) return {};
  const std::unique_ptr<Dl_serinfo, decltype(&std::free)> info(static_cast<Dl_serinfo*>(std::malloc(size.dls_size)),
                                                               &std::free);
  if (!info || dlinfo(program, RTLD_DI_SERINFOSIZE, info.get()) != 0 ||
      dlinfo(program, RTLD_DI_SERINFO, info.get()) != 0)
    return {};
  std::vector<std::string> folders;
  for (unsigned i = 0; i < info->dls_cnt; ++i) {
    const char* folder = info->dls_serpath[i].dls_name;
    if (folder && folder[0] == '/') folders.emplace_back(folder);
  }
  return folders;
}

void* load(const std::string& name) {
  const std::string file = program_module_file(name);
  std::string searched;
  for (const std::string& folder : library_folders()) {
    const std::filesystem::path path = std::filesystem::path(folder) / file;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      searched += (searched.empty() ? "" : ", ") + folder;
      continue;
    }
    // Bound now: a symbol missing from the module's libraries is a load failure here, not
    // the end of the process at the first call that needs it.
    if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    const char* reason = dlerror();
    throw std::runtime_error("cannot load the program module " + name + ": " + (reason ? reason : path.string()));
  }
  throw std::runtime_error("cannot load the program module " + name + ": no " + file + " in " +
                           (searched.empty() ? "the program's library folders" : searched));
}

}  // namespace

std::string program_module_file(const std::string& name) { return name + ".so"; }

void* program_module_symbol(const std::string& name, const char* symbol) {
  // dlopen counts its own references; the map only saves the search on later calls.
  static std::mutex mutex;
  static std::map<std::string, void*, std::less<>> loaded;
  const std::lock_guard lock(mutex);
  auto it = loaded.find(name);
  if (it == loaded.end()) it = loaded.emplace(name, load(name)).first;
  dlerror();
  void* address = dlsym(it->second, symbol);
  if (!address) {
    const char* reason = dlerror();
    throw std::runtime_error("the program module " + name + " lacks " + symbol +
                             (reason ? std::string(": ") + reason : ""));
  }
  return address;
}

}  // namespace tessaweave::platform
