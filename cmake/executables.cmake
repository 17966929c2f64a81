# The aggregate libraries and the programs, built from what the area modules declared.
get_property(core_libs GLOBAL PROPERTY TW_CORE_LIBRARIES)
get_property(ui_libs GLOBAL PROPERTY TW_UI_LIBRARIES)
get_property(cli_sources GLOBAL PROPERTY TW_CLI_SOURCES)
get_property(cli_deps GLOBAL PROPERTY TW_CLI_DEPS)

add_library(tessaweave_core INTERFACE)
target_link_libraries(tessaweave_core INTERFACE tw_common ${core_libs})

add_library(tessaweave_ui INTERFACE)
target_link_libraries(tessaweave_ui INTERFACE tessaweave_core ${ui_libs})

if(TARGET tw_app)
  add_executable(tessaweave src/main.cpp)
  target_link_libraries(tessaweave PRIVATE tw_app)
else()
  add_executable(tessaweave src/main.cpp)
  target_link_libraries(tessaweave PRIVATE tessaweave_core)
endif()

add_executable(tessaweave-cli tools/cli/main.cpp tools/cli/command_registry.cpp ${cli_sources})
target_include_directories(tessaweave-cli PRIVATE tools/cli)
target_link_libraries(tessaweave-cli PRIVATE tessaweave_core CLI11::CLI11 ${cli_deps})
