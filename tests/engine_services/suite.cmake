pomly_test_suite(engine_services DEPS pomly_engine pomly_render_record pomly_tools)
# The engine fixture of the engine suite: an engine with recording stand-ins.
target_sources(pomly_engine_services_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/engine/engine_test_env.cpp)
# The program that crashes on purpose for the crash-dump test, beside the tools.
add_executable(pomly_crash_helper ${CMAKE_CURRENT_SOURCE_DIR}/engine_services/crash_helper.cc)
target_link_libraries(pomly_crash_helper PRIVATE pomly_engine)
set_target_properties(pomly_crash_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)
pomly_warnings(pomly_crash_helper)
if(TARGET pomly_engine_services_tests)
  add_dependencies(pomly_engine_services_tests pomly_crash_helper)
endif()
# The notification icon and the boxes on a display, under an Xvfb server the tests start.
target_link_libraries(pomly_engine_services_tests PRIVATE pomly_platform_gtk X11::Xtst)
# The second registered engine of the tray's Exit test is a copy of the platform tests' helper program.
if(TARGET pomly_engine_services_tests)
  add_dependencies(pomly_engine_services_tests pomly_platform_helper)
endif()
