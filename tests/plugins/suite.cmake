# The plug-in tests: the engine client against a recording engine, the Netscape-API plug-in in the test browser
# host, both against the real engine program.
pomly_test_suite(plugins DEPS pomly_plugins_common pomly_com_test_fake pomly_tools)
