# The control's tests: the test container loads libPomlyX.so as a browser would. The test program exports its
# symbols, so the library's platform calls land in the program's one platform layer: the control's window is a
# child of the container's window in the same window table and its messages come through the container's pump.
# The container's X window mode shows the page in an X window of the test's own (under Xvfb), as a host on X11
# does; the X window is the one the plug-in tests use for a browser's.
pomly_test_suite(activex DEPS pomly_interfaces pomly_core pomly_tools pomly_platform_x11 X11::Xtst X11::Xfixes)
if(TARGET pomly_activex_tests)
  target_sources(pomly_activex_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../plugins/browser_x_window.cpp)
  set_target_properties(pomly_activex_tests PROPERTIES ENABLE_EXPORTS ON)
  add_dependencies(pomly_activex_tests PomlyX Pomly)
endif()
