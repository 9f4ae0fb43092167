# The installation programs: shared services, update steps, and the programs themselves.
pomly_test_suite(update DEPS pomly_update_common pomly_update_steps pomly_updater pomly_self_updater
                 pomly_uninstaller pomly_regsvr pomly_tools)
# An ELF program that records how it was started: the COM servers and the registration program of the tests.
add_executable(pomly_update_stand_in ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/update_stand_in/update_stand_in.cpp)
add_dependencies(pomly_update_tests pomly_update_stand_in)
target_compile_definitions(pomly_update_tests PRIVATE POMLY_UPDATE_STAND_IN="$<TARGET_FILE:pomly_update_stand_in>")
# The registration program and a library it registers.
add_library(pomly_test_regsvr_module MODULE ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/regsvr_module/regsvr_module.cpp)
add_dependencies(pomly_update_tests pomly-regsvr pomly_test_regsvr_module)
target_compile_definitions(pomly_update_tests PRIVATE POMLY_REGSVR="$<TARGET_FILE:pomly-regsvr>"
                           POMLY_REGSVR_MODULE="$<TARGET_FILE:pomly_test_regsvr_module>")
# The end-to-end test starts the real programs.
add_dependencies(pomly_update_tests PomlyUpdate PomlySelfUpdater UninstallPomly)
target_compile_definitions(pomly_update_tests PRIVATE POMLY_UPDATER_PROGRAM="$<TARGET_FILE:PomlyUpdate>"
                           POMLY_SELF_UPDATER_PROGRAM="$<TARGET_FILE:PomlySelfUpdater>"
                           POMLY_UNINSTALLER_PROGRAM="$<TARGET_FILE:UninstallPomly>")
# The windows on a display, under an Xvfb server the tests start.
target_link_libraries(pomly_update_tests PRIVATE pomly_platform_gtk X11::Xtst)
