# The test support's own checks: the wrapper that runs the sanitised test programs again after a crash of the leak
# checker's tracer.
add_test(NAME support.SanitizerRerun.RerunsOnlyARunWhoseOnlyFailureIsTheTracersCrash
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/support/sanitizer_rerun_test.sh
                 ${PROJECT_SOURCE_DIR}/cmake/sanitizer_rerun.sh)
