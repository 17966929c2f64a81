# The Qt user interface: main window, heartbeat display, Settings and About.
tw_add_ui_library(tw_ui
  SOURCES
    src/ui/theme.cpp
    src/ui/color_button.cpp
    src/ui/toggle_switch.cpp
    src/ui/image_conversion.cpp
    src/ui/heartbeat.cpp
    src/ui/heartbeat_canvas.cpp
    src/ui/main_window.cpp
    src/ui/settings_window.cpp
    src/ui/about_window.cpp
    src/platform/linux/foreground_window.cpp
  DEPS tw_base Qt6::Widgets Qt6::Gui)

tw_add_test(test_ui_drawing SOURCES tests/ui/heartbeat_test.cpp DEPS tw_ui)
tw_add_test(test_ui_main_window SOURCES tests/ui/main_window_test.cpp tests/ui/qt_test_main.cpp
  DEPS tw_ui Qt6::Test)
tw_add_test(test_ui_dialogs QT SOURCES tests/ui/dialogs_test.cpp tests/ui/qt_test_main.cpp
  DEPS tw_ui Qt6::Test)
tw_add_test(test_ui_screenshot SOURCES tests/ui/screenshot_test.cpp DEPS tw_ui Qt6::Test TIMEOUT 120)

tw_add_bench(ui_bench SOURCES bench/ui_bench.cpp DEPS tw_ui Qt6::Test)
