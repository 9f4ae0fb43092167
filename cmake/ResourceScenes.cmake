# "resource/downloading.jex" and "resource/streaming.jex", the built-in indicator scenes the engine server loads
# from its own folder: composed at build time by the generator in tools/ and placed beside the server program.

find_package(Freetype REQUIRED)
add_executable(pomly_resource_scenes_gen ${PROJECT_SOURCE_DIR}/tools/resource_scenes/main.cc
                                         ${PROJECT_SOURCE_DIR}/tools/indicator_scenes.cpp
                                         ${PROJECT_SOURCE_DIR}/tools/scene_composer.cpp
                                         ${PROJECT_SOURCE_DIR}/tools/scene_file_writer.cpp
                                         ${PROJECT_SOURCE_DIR}/tools/font_record_writer.cpp)
target_include_directories(pomly_resource_scenes_gen PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(pomly_resource_scenes_gen PRIVATE ZLIB::ZLIB Freetype::Freetype)
pomly_warnings(pomly_resource_scenes_gen)

# Called once the server program is declared.
function(pomly_place_resource_scenes)
  if(NOT TARGET Pomly)
    return()
  endif()
  get_target_property(folder Pomly RUNTIME_OUTPUT_DIRECTORY)
  set(scenes ${folder}/resource/downloading.jex ${folder}/resource/streaming.jex)
  add_custom_command(OUTPUT ${scenes}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/resource
                     COMMAND pomly_resource_scenes_gen ${folder}/resource
                     DEPENDS pomly_resource_scenes_gen
                     COMMENT "Making resource/downloading.jex and resource/streaming.jex")
  add_custom_target(pomly_resource_scenes DEPENDS ${scenes})
  add_dependencies(Pomly pomly_resource_scenes)
endfunction()
