pomly_test_suite(engine_services DEPS pomly_engine pomly_render_record pomly_tools)
# The engine fixture of the engine suite: an engine with recording stand-ins.
target_sources(pomly_engine_services_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/engine/engine_test_env.cpp)
