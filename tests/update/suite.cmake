# The installation programs: shared services, update steps, and the programs themselves.
pomly_test_suite(update DEPS pomly_update_common pomly_update_steps pomly_updater pomly_self_updater
                 pomly_uninstaller pomly_tools)
# An ELF program that records how it was started: the COM servers and the registration program of the tests.
add_executable(pomly_update_stand_in ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/update_stand_in/update_stand_in.cpp)
add_dependencies(pomly_update_tests pomly_update_stand_in)
target_compile_definitions(pomly_update_tests PRIVATE POMLY_UPDATE_STAND_IN="$<TARGET_FILE:pomly_update_stand_in>")
