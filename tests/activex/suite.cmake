# The control's tests: the test container loads libPomlyX.so as a browser would. The test program exports its
# symbols, so the library's platform calls land in the program's one platform layer: the control's window is a
# child of the container's window in the same window table and its messages come through the container's pump.
pomly_test_suite(activex DEPS pomly_interfaces pomly_core pomly_tools)
if(TARGET pomly_activex_tests)
  set_target_properties(pomly_activex_tests PROPERTIES ENABLE_EXPORTS ON)
  add_dependencies(pomly_activex_tests PomlyX Pomly)
endif()
