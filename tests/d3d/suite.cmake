# The Direct3D back-end and its device layer, with picture tests run through both back-ends.
pomly_test_suite(d3d DEPS pomly_render_d3d pomly_platform_d3d9 pomly_render_gl pomly_platform_gl)
if(TARGET pomly_d3d_tests)
  # The OpenGL tests' windows, meshes and images serve both back-ends.
  target_sources(pomly_d3d_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/gl/test_window.cpp
                                         ${CMAKE_CURRENT_SOURCE_DIR}/gl/gl_picture.cpp)
endif()
