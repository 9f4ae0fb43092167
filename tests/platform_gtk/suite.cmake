# The desktop on a display: boxes, menus, notification icons and dialogs under an Xvfb server each test starts.
pomly_test_suite(platform_gtk DEPS pomly_platform_gtk X11::Xtst)
