# The render engine, its visitors and factory, through the recording back-end and the OpenGL back-end.
pomly_test_suite(render_engine DEPS pomly_render_engine pomly_render_record pomly_render_gl pomly_platform_gl pomly_tools
                 pomly_demo_host)
# The picture tests draw into the OpenGL tests' platform windows.
if(TARGET pomly_render_engine_tests)
  target_sources(pomly_render_engine_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/gl/test_window.cpp)
endif()
