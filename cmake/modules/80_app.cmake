# Desktop notifications, the single-instance lock and the application controller.
tw_add_library(tw_notify QT
  SOURCES
    src/core/notifier.cpp
    src/platform/linux/dbus_notifications.cpp
  DEPS tw_base Qt6::DBus fmt::fmt)

tw_add_library(tw_instance
  SOURCES
    src/app/single_instance_manager.cpp
    src/platform/linux/process_liveness.cpp
    src/platform/linux/console.cpp
  DEPS tw_base)

tw_add_test(test_notifier SOURCES tests/core/notifier_test.cpp DEPS tw_notify Qt6::Core
  WRAPPER dbus-run-session --)
tw_add_test(test_single_instance SOURCES tests/app/single_instance_manager_test.cpp DEPS tw_instance)
