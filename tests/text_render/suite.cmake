# Live text drawn by the render engine through both back-ends, checked against FreeType's coverage.
pomly_test_suite(text_render DEPS pomly_render_engine pomly_render_d3d pomly_platform_d3d9 pomly_render_gl
                 pomly_platform_gl pomly_tools)
if(TARGET pomly_text_render_tests)
  # The OpenGL tests' windows and the render engine tests' host and scenes.
  target_sources(pomly_text_render_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/gl/test_window.cpp
                                                 ${CMAKE_CURRENT_SOURCE_DIR}/render_engine/render_fixture.cpp)
endif()
