# Live text drawn by the render engine through both back-ends, checked against FreeType's coverage; texts in the
# engine's passes through the recording back-end.
pomly_test_suite(text_render DEPS pomly_render_engine pomly_render_record pomly_render_d3d pomly_platform_d3d9 pomly_render_gl
                 pomly_platform_gl pomly_tools)
if(TARGET pomly_text_render_tests)
  # The OpenGL tests' windows, the render engine tests' host and scenes, and the text tests' fonts.
  target_sources(pomly_text_render_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/gl/test_window.cpp
                                                 ${CMAKE_CURRENT_SOURCE_DIR}/render_engine/render_fixture.cpp
                                                 ${CMAKE_CURRENT_SOURCE_DIR}/text/text_fixture.cpp)
endif()
