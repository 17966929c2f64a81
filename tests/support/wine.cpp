/*
 * Detects Wine by looking in the loaded ntdll.dll for wine_get_version, an export Windows lacks;
 * other platforms report false.
 */
#include "support/wine.h"

#ifdef _WIN32
#include "platform/windows/windows_api.h"
#endif

namespace tessaweave::test {

bool running_under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace tessaweave::test
