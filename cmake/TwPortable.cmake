# The build without third-party binary libraries (TW_PORTABLE_ONLY): the platform layer
# and base/ with their tests, for a cross build whose target system has none of the
# Debian packages. fmt is used header-only, GoogleTest is built from Debian's sources.
find_package(Threads REQUIRED)

set(TW_FMT_INCLUDE_DIR /usr/include CACHE PATH "Folder that holds fmt/format.h")
# Only fmt's folder may be seen: the rest of /usr/include belongs to the host system.
set(TW_STAND_IN_DIR ${PROJECT_BINARY_DIR}/stand-in-include)
file(MAKE_DIRECTORY ${TW_STAND_IN_DIR})
file(CREATE_LINK ${TW_FMT_INCLUDE_DIR}/fmt ${TW_STAND_IN_DIR}/fmt SYMBOLIC)
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${TW_STAND_IN_DIR})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

if(TW_BUILD_TESTS)
  set(TW_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Defines GTest::gtest and GTest::gtest_main as find_package(GTest) would.
  add_subdirectory(${TW_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
