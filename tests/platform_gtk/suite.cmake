# The desktop on a display: boxes, menus, notification icons and dialogs under an Xvfb server each test starts.
pomly_test_suite(platform_gtk DEPS pomly_platform_gtk X11::Xtst)

# The child program of the leak-check test, beside the tools (not a suite of its own: the test runs it).
add_executable(pomly_gtk_leak_probe ${CMAKE_CURRENT_SOURCE_DIR}/platform_gtk/leak_probe.cc)
target_link_libraries(pomly_gtk_leak_probe PRIVATE pomly_test_support pomly_platform_gtk X11::Xtst GTest::gmock)
set_target_properties(pomly_gtk_leak_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)
pomly_warnings(pomly_gtk_leak_probe)
if(TARGET pomly_platform_gtk_tests)
  add_dependencies(pomly_platform_gtk_tests pomly_gtk_leak_probe)
endif()
