# Read by ctest after every suite's test list: the tests whose own process shows windows through GTK run with full
# stacks for LeakSanitizer, so that a leak is told apart as ours or as what the desktop's libraries keep
# (tests/support/leak_suppressions.h). Not the engine-program tests: the engine drawing through Mesa with the slow
# unwinder at every allocation did not get through its start within minutes, and on a display it leaves nothing
# for the suppressions to tell apart.
foreach(name IN LISTS pomly_platform_gtk_tests_TESTS pomly_update_tests_TESTS pomly_engine_services_tests_TESTS)
  # Nor the boxes of very long texts: shaping thousands of characters frees and allocates so often that the slow
  # unwinder takes the test past its time.
  if(name MATCHES "^(platform_gtk\\.|update\\.UpdaterWindowsTest\\.|update\\.TextScales/|engine_services\\.TrayDesktopTest\\.)" AND
     NOT name MATCHES "LongTextBoxTest")
    set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION "LSAN_OPTIONS=set:fast_unwind_on_malloc=0")
  endif()
endforeach()
