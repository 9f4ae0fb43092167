pomly_test_suite(server DEPS pomly_server pomly_tools)
