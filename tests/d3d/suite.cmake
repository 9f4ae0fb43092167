# The Direct3D back-end and its device layer, with picture tests run through both back-ends; the engine's video
# uploader feeds the render engine's Direct3D back-end.
pomly_test_suite(d3d DEPS pomly_render_d3d pomly_platform_d3d9 pomly_render_gl pomly_platform_gl pomly_render_engine
                 pomly_render_record pomly_engine pomly_tools)
if(TARGET pomly_d3d_tests)
  # The OpenGL tests' windows, meshes and images, and the render engine tests' scenes, serve both back-ends.
  target_sources(pomly_d3d_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/gl/test_window.cpp
                                         ${CMAKE_CURRENT_SOURCE_DIR}/gl/gl_picture.cpp
                                         ${CMAKE_CURRENT_SOURCE_DIR}/render_engine/render_fixture.cpp)
endif()
