# Helpers for declaring targets the same way in every folder.
#
#   tw_add_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [QT])  static library of one folder
#   tw_add_module(NAME SOURCES ... [DEPS ...] [NO_INSTALL])  one of the program's own
#       shared modules, loaded on first use (platform/program_module.h)
#   tw_add_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s] [WRAPPER cmd ...] [QT] [PORTABLE])
#       GoogleTest executable whose test cases CTest runs one by one (through WRAPPER when
#       given); PORTABLE: links only DEPS, for the tests of platform/ and base/
#   tw_add_bench(NAME SOURCES ... [DEPS ...])   Google Benchmark program
#   tw_add_fuzz(NAME SOURCES ... [DEPS ...])    libFuzzer target

include(GoogleTest)

function(tw_add_library name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC tw_common ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
endfunction()

function(tw_add_module name)
  cmake_parse_arguments(ARG "NO_INSTALL" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tw_common ${ARG_DEPS})
  # Only the entry is seen from outside; the file is named as the loader asks for it.
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${TW_MODULE_DIR})
  # Every symbol resolved when the module is linked, not when a user first needs it (the
  # sanitizers' runtime lives in the program, so not there).
  if(NOT MSVC AND NOT WIN32 AND NOT TW_SANITIZE AND NOT TW_BUILD_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  if(NOT ARG_NO_INSTALL AND WIN32)
    # The libraries only a module links (curl, OpenCV and theirs) go with it: no program
    # links them, so nothing else would copy them (TwPackaging.cmake installs the set).
    install(TARGETS ${name} RUNTIME_DEPENDENCY_SET tw_module_libraries LIBRARY DESTINATION ${TW_MODULE_INSTALL_DIR})
  elseif(NOT ARG_NO_INSTALL)
    install(TARGETS ${name} LIBRARY DESTINATION ${TW_MODULE_INSTALL_DIR})
  endif()
endfunction()

function(tw_add_test name)
  cmake_parse_arguments(ARG "QT;PORTABLE" "TIMEOUT" "SOURCES;DEPS;LABELS;WRAPPER" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_PORTABLE)
    # Tests of platform/ and base/ link nothing else, so the cross build without
    # third-party libraries builds and runs them too.
    target_link_libraries(${name} PRIVATE tw_common ${ARG_DEPS} tw_test_main)
  else()
    target_link_libraries(${name} PRIVATE tw_common tw_test_support ${ARG_DEPS} GTest::gmock)
  endif()
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(WIN32)
    # Beside the program's modules, which Windows looks for next to the executable.
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TW_MODULE_DIR})
  endif()
  set(env QT_QPA_PLATFORM=offscreen TW_FIXTURES_DIR=${PROJECT_SOURCE_DIR}/tests/fixtures
    TW_BINARY_DIR=${PROJECT_BINARY_DIR} TW_SOURCE_DIR=${PROJECT_SOURCE_DIR})
  if(CMAKE_CROSSCOMPILING)
    # Under an emulator every start is costly: one run of the whole program. Named by its
    # target, so that CTest runs it through the emulator (Wine).
    # The whole program runs in one go, and Wine's first window takes long to come up on a
    # busy machine: three times the time of its longest case.
    math(EXPR timeout "${ARG_TIMEOUT} * 3")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} LABELS "${ARG_LABELS}" ENVIRONMENT "${env}")
    return()
  endif()
  # One CTest test per test case, so that `ctest --parallel` spreads long programs over
  # the cores. The environment travels through `cmake -E env` in front of the program
  # (and of its wrapper), because a list-valued property does not survive discovery.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${env};${ARG_WRAPPER}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${name}."
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
endfunction()

function(tw_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tw_common ${ARG_DEPS} benchmark::benchmark)
endfunction()

function(tw_add_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE tw_common ${ARG_DEPS})
endfunction()
