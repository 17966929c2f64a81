# Helpers for declaring targets the same way in every folder.
#
#   tw_add_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [QT])  static library of one folder
#   tw_add_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s] [WRAPPER cmd ...] [QT])
#       GoogleTest executable registered with CTest, run through WRAPPER when given
#   tw_add_bench(NAME SOURCES ... [DEPS ...])   Google Benchmark program
#   tw_add_fuzz(NAME SOURCES ... [DEPS ...])    libFuzzer target

function(tw_add_library name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC tw_common ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
endfunction()

function(tw_add_test name)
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
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TW_FIXTURES_DIR=${PROJECT_SOURCE_DIR}/tests/fixtures;TW_BINARY_DIR=${PROJECT_BINARY_DIR};TW_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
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
