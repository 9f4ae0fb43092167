# The X11 display path under an Xvfb server that each test starts and stops.
pomly_test_suite(platform_x11 DEPS pomly_platform_x11 X11::Xtst X11::Xfixes)
