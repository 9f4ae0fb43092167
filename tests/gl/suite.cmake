# The graphics back-ends: the recording back-end, the OpenGL device layer and back-end, device capabilities.
pomly_test_suite(gl DEPS pomly_render_record pomly_platform_gl pomly_render_gl pomly_tools)
