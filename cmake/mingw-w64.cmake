# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads), tests run
# under Wine:
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTW_PORTABLE_ONLY=ON
# With the third-party libraries cross-built by scripts/windows-deps:
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#     -DTW_MINGW_PREFIX=$(scripts/windows-deps --print-prefix)
# (or TW_MINGW_PREFIX in the environment): find_package and pkg-config then find them there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TW_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TW_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TW_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TW_MINGW_TRIPLET}-windres)

if(NOT TW_MINGW_PREFIX AND DEFINED ENV{TW_MINGW_PREFIX})
  set(TW_MINGW_PREFIX "$ENV{TW_MINGW_PREFIX}")
endif()
set(TW_MINGW_PREFIX "${TW_MINGW_PREFIX}" CACHE PATH "Windows libraries from scripts/windows-deps")
# try_compile projects read this file again: they need the same answer.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TW_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${TW_MINGW_PREFIX} /usr/${TW_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(TW_MINGW_PREFIX)
  # Qt there is built for Windows; moc, rcc and uic come from Debian's qt6-base-dev-tools.
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
  # pkg-config sees only the prefix's .pc files, never the Linux ones.
  set(ENV{PKG_CONFIG_LIBDIR} "${TW_MINGW_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  # Qt's DLLs use the compiler's shared C++ runtime, so the programs do too (one runtime in
  # the process): libstdc++-6.dll, libgcc_s_seh-1.dll and libwinpthread-1.dll go beside the
  # .exe with Qt's DLLs. The other libraries there are static archives.
else()
  # Self-contained programs and modules: Wine then needs none of the compiler's DLLs.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
endif()

# Debian's wine64 package installs only its loader, no `wine` command.
find_program(TW_WINE_LOADER NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TW_WINE_LOADER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TW_WINE_LOADER})
endif()
