# Helper functions the area modules use to declare their targets.
#
#   tw_add_library(NAME SOURCES ... [DEPS ...] [QT])   static library, part of tessaweave_core
#   tw_add_ui_library(NAME SOURCES ... [DEPS ...])       static library, part of tessaweave_ui
#   tw_add_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s] [WRAPPER cmd ...])  GoogleTest executable + CTest,
#                                                        run through WRAPPER when given (e.g. dbus-run-session --)
#   tw_add_bench(NAME SOURCES ... [DEPS ...])            Google Benchmark program (TW_BUILD_BENCH)
#   tw_add_fuzz(NAME SOURCES ... [DEPS ...])             libFuzzer target (TW_BUILD_FUZZ)
#   tw_add_cli_sources(FILE ...)                         subcommand sources of tessaweave-cli

function(tw_add_library name)
  cmake_parse_arguments(ARG "UI;QT" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC tw_common ${ARG_DEPS})
  if(ARG_QT OR ARG_UI)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  if(ARG_UI)
    set_property(GLOBAL APPEND PROPERTY TW_UI_LIBRARIES ${name})
  else()
    set_property(GLOBAL APPEND PROPERTY TW_CORE_LIBRARIES ${name})
  endif()
endfunction()

function(tw_add_ui_library name)
  tw_add_library(${name} UI ${ARGN})
endfunction()

function(tw_add_test name)
  if(NOT TW_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "QT" "TIMEOUT" "SOURCES;DEPS;LABELS;WRAPPER" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tw_common tw_test_support ${ARG_DEPS} GTest::gmock)
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    LABELS "${ARG_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TW_FIXTURES_DIR=${CMAKE_SOURCE_DIR}/tests/fixtures;TW_BINARY_DIR=${CMAKE_BINARY_DIR};TW_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

function(tw_add_bench name)
  if(NOT TW_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tw_common ${ARG_DEPS} benchmark::benchmark)
endfunction()

function(tw_add_fuzz name)
  if(NOT TW_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE tw_common ${ARG_DEPS})
endfunction()

function(tw_add_cli_sources)
  foreach(f IN LISTS ARGN)
    get_filename_component(abs ${f} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY TW_CLI_SOURCES ${abs})
  endforeach()
endfunction()

function(tw_add_cli_deps)
  set_property(GLOBAL APPEND PROPERTY TW_CLI_DEPS ${ARGN})
endfunction()
