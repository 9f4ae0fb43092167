pomly_test_suite(dav DEPS pomly_dav pomly_tools)
