# Desktop notifications, the single-instance lock and the application controller.
if(WIN32)
  set(TW_OS_DIR windows)
else()
  set(TW_OS_DIR linux)
endif()

tw_add_library(tw_notify QT
  SOURCES
    src/core/notifier.cpp
    $<IF:$<BOOL:${WIN32}>,,src/platform/linux/dbus_notifications.cpp>
  DEPS tw_base Qt6::DBus fmt::fmt)

tw_add_library(tw_instance
  SOURCES
    src/app/single_instance_manager.cpp
    src/platform/${TW_OS_DIR}/process_liveness.cpp
    src/platform/${TW_OS_DIR}/console.cpp
  DEPS tw_base)

# The controller and the application object: app/ is wiring over everything else.
tw_add_library(tw_app UI
  SOURCES
    src/app/application.cpp
    src/app/file_monitor_app.cpp
    src/platform/${TW_OS_DIR}/display.cpp
  DEPS tw_instance tw_notify tw_ui tw_pipeline tw_monitor tw_image tw_base Qt6::Widgets fmt::fmt)

tw_add_test(test_notifier SOURCES tests/core/notifier_test.cpp DEPS tw_notify Qt6::Core
  WRAPPER dbus-run-session --)
tw_add_test(test_single_instance SOURCES tests/app/single_instance_manager_test.cpp DEPS tw_instance)
tw_add_test(test_app SOURCES tests/app/file_monitor_app_test.cpp DEPS tw_app Qt6::Test
  WRAPPER dbus-run-session -- TIMEOUT 300)

# The real programs end to end: X server, D-Bus session, notices, the edit service.
if(TW_BUILD_TESTS)
  add_test(NAME e2e_app COMMAND dbus-run-session -- /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/app_e2e_test.py)
  set_tests_properties(e2e_app PROPERTIES TIMEOUT 600 LABELS e2e
    ENVIRONMENT "TW_BINARY_DIR=${CMAKE_BINARY_DIR};TW_SOURCE_DIR=${CMAKE_SOURCE_DIR};PYTHONDONTWRITEBYTECODE=1")
endif()
