# Logging, configuration store and the basic platform services.
tw_add_library(tw_base
  SOURCES
    src/utils/logger.cpp
    src/utils/logger_setup.cpp
    src/core/settings.cpp
    src/platform/linux/home_folder.cpp
    src/platform/linux/executable_folder.cpp
  DEPS nlohmann_json::nlohmann_json fmt::fmt PkgConfig::LIBZIP Threads::Threads)

if(TW_BUILD_TESTS)
  add_library(tw_test_support STATIC tests/support/test_support.cpp)
  target_include_directories(tw_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(tw_test_support PUBLIC tw_common tw_base GTest::gtest GTest::gtest_main)
endif()

tw_add_test(test_logger SOURCES tests/utils/logger_test.cpp DEPS tw_base)
