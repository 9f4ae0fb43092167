# The installation programs' shared services.
pomly_test_suite(update DEPS pomly_update_common)
