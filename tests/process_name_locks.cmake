# Read by ctest after the suites' test lists: tests that start the updater program, or look for it by name in this
# user's process table, take turns, so one test's running updater is never seen by another's check.
foreach(name IN LISTS pomly_update_tests_TESTS pomly_engine_services_tests_TESTS)
  if(name MATCHES "^(update\\.(EndToEnd|SelfUpdater)\\.|engine_services\\.UpdateCheckTest\\.AStandIn)")
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK updater_image_name)
  endif()
endforeach()
