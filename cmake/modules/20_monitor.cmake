# Folder monitor: the folder-change notifier, path patterns, FileMonitor and its CLI command.
tw_add_library(tw_monitor
  SOURCES
    src/platform/linux/inotify_folder_watcher.cpp
    src/core/path_match.cpp
    src/core/file_monitor.cpp
  DEPS tw_base fmt::fmt Threads::Threads)

tw_add_cli_sources(tools/cli/cmd_watch.cpp)
tw_add_cli_deps(tw_monitor)

tw_add_test(test_monitor
  SOURCES
    tests/core/path_match_test.cpp
    tests/core/folder_watcher_test.cpp
    tests/core/file_monitor_test.cpp
  DEPS tw_monitor
  TIMEOUT 240)

tw_add_test(test_monitor_cli
  SOURCES tests/core/watch_command_test.cpp
  DEPS tw_monitor
  TIMEOUT 120)
if(TW_BUILD_TESTS)
  add_dependencies(test_monitor_cli tessaweave-cli)
endif()

tw_add_bench(bench_monitor SOURCES bench/monitor_bench.cpp DEPS tw_monitor)
