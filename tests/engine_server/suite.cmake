# The driver program of the end-to-end tests (client B), beside the tools; the tests also run the engine program.
add_executable(pomly_engine_driver ${PROJECT_SOURCE_DIR}/tools/engine_driver/main.cc)
target_link_libraries(pomly_engine_driver PRIVATE pomly_interfaces pomly_core)
set_target_properties(pomly_engine_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)
pomly_warnings(pomly_engine_driver)
# A client process holding many connections and windows, for the tests that need more than one process may hold.
add_executable(pomly_engine_windows_client ${CMAKE_CURRENT_LIST_DIR}/windows_client.cc)
target_link_libraries(pomly_engine_windows_client PRIVATE pomly_interfaces)
set_target_properties(pomly_engine_windows_client PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)
pomly_warnings(pomly_engine_windows_client)
# A client process whose many pages show one channel and set its variables in a loop.
add_executable(pomly_engine_channel_client ${CMAKE_CURRENT_LIST_DIR}/channel_client.cc)
target_link_libraries(pomly_engine_channel_client PRIVATE pomly_interfaces pomly_core)
set_target_properties(pomly_engine_channel_client PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)
pomly_warnings(pomly_engine_channel_client)

pomly_test_suite(engine_server DEPS pomly_server pomly_tools)
if(TARGET pomly_engine_server_tests)
  add_dependencies(pomly_engine_server_tests Pomly pomly_engine_driver pomly_engine_windows_client
                   pomly_engine_channel_client)
  # The engine program on a display of the test's own (Xvfb), found and driven through Xlib.
  target_link_libraries(pomly_engine_server_tests PRIVATE X11::X11 X11::Xtst)
endif()
