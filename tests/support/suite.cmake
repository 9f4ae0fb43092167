# The test support's own checks: the wrapper that runs the sanitised test programs again after a crash of the leak
# checker's tracer.
add_test(NAME support.SanitizerRerun.RerunsOnlyARunWhoseOnlyFailureIsTheTracersCrash
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/support/sanitizer_rerun_test.sh
                 ${PROJECT_SOURCE_DIR}/cmake/sanitizer_rerun.sh)

# Full stacks for the desktop tests' leak checks; read after every suite's test list, so added once they all are.
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL set_property DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
               APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_SOURCE_DIR}/support/desktop_tests.cmake)
