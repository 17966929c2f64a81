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
// carry the version they were built at and the number of their table's layout, and the
// side that loads them checks both: every build of a release has the same version, so
// only the layout tells a module left over from a build whose table differed.
//
// A module is bound completely when it is loaded: one whose libraries lack a symbol fails
// to load with the system's reason, rather than ending the process at its first call.
#include <cstdint>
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
// const Table*). A table begins with `const char* version` and `std::uint64_t layout`,
// and its type names its layout in `static constexpr std::uint64_t kLayout`, a number
// raised whenever the table changes. Throws std::runtime_error as above, and when the
// table's version or layout is not the program's. The layout takes a whole pointer's
// slot, so a table from before layouts were numbered holds an address there, which
// matches no layout number.
template <typename Table>
const Table& program_module_table(const std::string& name, const char* entry) {
  using Entry = const Table* (*)();
  const Table* table = reinterpret_cast<Entry>(program_module_symbol(name, entry))();
  if (std::string_view(table->version) != TW_VERSION) {
    throw std::runtime_error("the program module " + name + " is of version " + table->version +
                             ", the program of " TW_VERSION);
  }
  if (table->layout != Table::kLayout) {
    constexpr std::uint64_t kLargestLayout = 1'000'000;  // anything above is not a layout number
    throw std::runtime_error("the program module " + name + " has " +
                             (table->layout <= kLargestLayout ? "table layout " + std::to_string(table->layout)
                                                              : std::string("an unnumbered table layout")) +
                             ", the program needs layout " + std::to_string(Table::kLayout) +
                             ": it is left from another build");
  }
  return *table;
}

}  // namespace tessaweave::platform
