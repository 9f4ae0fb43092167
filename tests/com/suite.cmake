# The recording fake engine server (tests/com_fake) as a local server program, an in-process library and a
# client program, all put beside the tools so tests find them through POMLY_TOOLS_DIR.
set(com_fake_dir ${CMAKE_CURRENT_LIST_DIR}/../com_fake)
add_library(pomly_com_test_fake STATIC ${com_fake_dir}/fake_engine_server.cpp)
target_include_directories(pomly_com_test_fake PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(pomly_com_test_fake PUBLIC pomly_interfaces)
pomly_warnings(pomly_com_test_fake)

add_executable(pomly_com_test_server ${com_fake_dir}/test_server_main.cpp)
add_executable(pomly_com_test_client ${com_fake_dir}/test_client_main.cpp)
add_library(pomly_com_test_inproc SHARED ${com_fake_dir}/test_inproc_library.cpp)
foreach(helper pomly_com_test_server pomly_com_test_client pomly_com_test_inproc)
  target_link_libraries(${helper} PRIVATE pomly_com_test_fake)
  set_target_properties(${helper} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools
                                             LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)
  pomly_warnings(${helper})
endforeach()
set_target_properties(pomly_com_test_inproc PROPERTIES CXX_VISIBILITY_PRESET hidden)

pomly_test_suite(com DEPS pomly_com_test_fake)
if(TARGET pomly_com_tests)
  add_dependencies(pomly_com_tests pomly_com_test_server pomly_com_test_client pomly_com_test_inproc)
endif()
