# Media engine tests, with a decoder module of their own built against the module interface header only.
pomly_test_suite(media DEPS pomly_media pomly_dav pomly_tools pomly_scene pomly_core pomly_platform)

# The test decoder module in three variants: a working one, one without the export, one that answers no object.
set(media_module_source ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/decoder_module/test_decoder_module.cpp)
foreach(variant working no_export null_object)
  set(module pomly_test_decoder_${variant})
  add_library(${module} MODULE ${media_module_source})
  # The module sees the source root for interfaces/ and nothing of the engine's libraries.
  target_include_directories(${module} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${module} PRIVATE Threads::Threads)
  set_target_properties(${module} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  pomly_warnings(${module})
endforeach()
target_compile_definitions(pomly_test_decoder_no_export PRIVATE TEST_DECODER_NO_EXPORT)
target_compile_definitions(pomly_test_decoder_null_object PRIVATE TEST_DECODER_NULL_OBJECT)

if(TARGET pomly_media_tests)
  add_dependencies(pomly_media_tests pomly_test_decoder_working pomly_test_decoder_no_export
                   pomly_test_decoder_null_object)
  target_compile_definitions(pomly_media_tests PRIVATE
    POMLY_TEST_DECODER_WORKING="$<TARGET_FILE:pomly_test_decoder_working>"
    POMLY_TEST_DECODER_NO_EXPORT="$<TARGET_FILE:pomly_test_decoder_no_export>"
    POMLY_TEST_DECODER_NULL_OBJECT="$<TARGET_FILE:pomly_test_decoder_null_object>")
endif()
