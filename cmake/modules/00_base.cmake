# Logging, configuration store and the basic platform services.
tw_add_library(tw_base
  SOURCES
    src/utils/logger.cpp
    src/utils/logger_setup.cpp
    src/utils/log_file_sinks.cpp
    src/core/config.cpp
    src/core/settings.cpp
    src/platform/linux/home_folder.cpp
    src/platform/linux/executable_folder.cpp
  DEPS nlohmann_json::nlohmann_json fmt::fmt PkgConfig::LIBZIP Threads::Threads)

if(TW_BUILD_TESTS)
  add_library(tw_test_support STATIC tests/support/test_support.cpp tests/support/notification_recorder.cpp)
  target_include_directories(tw_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(tw_test_support PUBLIC tw_common tw_base GTest::gtest GTest::gtest_main)
endif()

tw_add_test(test_logger SOURCES tests/utils/logger_test.cpp tests/utils/log_file_sinks_test.cpp DEPS tw_base)
tw_add_test(test_config SOURCES tests/core/config_test.cpp DEPS tw_base)

# spdlog's file sink is the peer of our daily log file in the benchmark, when installed.
if(TW_BUILD_BENCH)
  find_package(spdlog QUIET)
  if(spdlog_FOUND)
    tw_add_bench(bench_logging SOURCES bench/logging_bench.cpp DEPS tw_base spdlog::spdlog)
    target_compile_definitions(bench_logging PRIVATE TW_HAVE_SPDLOG=1)
  else()
    tw_add_bench(bench_logging SOURCES bench/logging_bench.cpp DEPS tw_base)
  endif()
endif()

# Built from the store's sources alone: clang 14 with libstdc++ 12 has no
# std::source_location, which the logger needs.
tw_add_fuzz(fuzz_config
  SOURCES fuzz/config_fuzz.cpp src/core/config.cpp src/core/settings.cpp
          src/platform/linux/home_folder.cpp src/platform/linux/executable_folder.cpp
  DEPS nlohmann_json::nlohmann_json fmt::fmt)
