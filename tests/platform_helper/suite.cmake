# A second program for the platform tests: it reserves handles, registers messages, serves and reads surfaces in a
# process of its own. Built beside the fixture tools, where the tests look for it.
add_executable(pomly_platform_helper ${CMAKE_CURRENT_LIST_DIR}/platform_helper.cpp)
target_link_libraries(pomly_platform_helper PRIVATE pomly_platform)
pomly_warnings(pomly_platform_helper)
set_target_properties(pomly_platform_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)
add_dependencies(pomly_platform_tests pomly_platform_helper)
