# The plug-in tests: the engine client against a recording engine, the Netscape-API plug-in in the test browser
# host, both against the real engine program. The test program exports its symbols so the plug-in library it
# loads shares its platform layer (windows, message queues, drawing record), as a plug-in shares the browser's
# windowing system.
pomly_test_suite(plugins DEPS pomly_plugins_common pomly_plugins_npapi pomly_com_test_fake pomly_tools X11::Xtst X11::Xfixes)
if(TARGET pomly_plugins_tests)
  set_target_properties(pomly_plugins_tests PROPERTIES ENABLE_EXPORTS ON)
  add_dependencies(pomly_plugins_tests npPomly Pomly)
endif()
# A process that storms the engine's socket with connects, for the attach beside another process's storm.
add_executable(pomly_connect_storm ${CMAKE_CURRENT_LIST_DIR}/connect_storm.cc)
target_link_libraries(pomly_connect_storm PRIVATE pomly_interfaces)
set_target_properties(pomly_connect_storm PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)
pomly_warnings(pomly_connect_storm)
if(TARGET pomly_plugins_tests)
  add_dependencies(pomly_plugins_tests pomly_connect_storm)
endif()
