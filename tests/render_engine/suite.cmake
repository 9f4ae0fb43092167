# The render engine, its visitors and factory, through the recording back-end and both drawing back-ends.
pomly_test_suite(render_engine DEPS pomly_render_engine pomly_render_record pomly_render_gl pomly_platform_gl pomly_tools
                 pomly_demo_host pomly_engine)
# The picture tests draw into the OpenGL tests' platform windows; the wiring tests run the real engine in-process.
if(TARGET pomly_render_engine_tests)
  target_sources(pomly_render_engine_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/gl/test_window.cpp)
endif()
# The README's demo, small, through each back-end: scripts/demo with the test build's host and engine programs, on
# an Xvfb of its own; it checks chosen pixels of its first and last pictures itself. The engine program loads the
# system's GL driver, whose allocations the leak check at its exit would take long to report; the engine's own
# leaks are the in-process tests' to find.
if(TARGET pomly_demo)
  foreach(backend gl d3d)
    add_test(NAME render_engine.DemoSmoke.${backend}
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/demo --frames 8 --size 320x180 --backend ${backend}
                     --out ${CMAKE_CURRENT_BINARY_DIR}/demo-smoke-${backend})
    set_tests_properties(render_engine.DemoSmoke.${backend} PROPERTIES
                         ENVIRONMENT "POMLY_DEMO_PROGRAM=$<TARGET_FILE:pomly_demo>;DISPLAY=;ASAN_OPTIONS=detect_leaks=0"
                         TIMEOUT 180)
  endforeach()
endif()
