#pragma once
// The program's own shared modules. Parts that stand on heavy libraries (libcurl and its
// TLS and protocol stack, OpenCV and its BLAS and threading) live in modules loaded the
// first time they are needed, so that a start that never needs them never pays for
// loading them: `tessaweave-cli --version`, `metadata` or `restore` start in half the time.
//
// A module is looked for where the system keeps the program's private libraries: on
// Linux by the executable's run path ($ORIGIN/../lib/tessaweave once installed, the build
// folder's modules/ before), on Windows beside the executable, its own dependencies
// beside it and in the system folder. Modules stay loaded until the process ends.
//
// A module hands over one table of functions through an entry declared with
// TW_MODULE_ENTRY. Program and modules are built together from one source; the tables
// carry the version they were built at, and the side that loads them checks it.
#include <stdexcept>
#include <string>
#include <string_view>

#if defined(_WIN32)
#define TW_MODULE_ENTRY extern "C" __declspec(dllexport)
#else
#define TW_MODULE_ENTRY extern "C" __attribute__((visibility("default")))
#endif

namespace tessaweave::platform {

// "tessaweave-http" -> "tessaweave-http.so" or "tessaweave-http.dll".
std::string program_module_file(const std::string& name);

// The address of `symbol` in module `name`, loading the module on the first call for it.
// Safe from any thread. Throws std::runtime_error that names the module and gives the
// system's reason when it cannot be loaded or lacks the symbol.
void* program_module_symbol(const std::string& name, const char* symbol);

// The table that `entry` of module `name` returns (a function taking nothing and returning
// const Table*). Throws std::runtime_error as above, and when the table's `version` is
// not the program's.
template <typename Table>
const Table& program_module_table(const std::string& name, const char* entry) {
  using Entry = const Table* (*)();
  const Table* table = reinterpret_cast<Entry>(program_module_symbol(name, entry))();
  if (std::string_view(table->version) != TW_VERSION) {
    throw std::runtime_error("the program module " + name + " is of version " + table->version +
                             ", the program of " TW_VERSION);
  }
  return *table;
}

}  // namespace tessaweave::platform
