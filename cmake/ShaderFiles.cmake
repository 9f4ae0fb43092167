# The pixel-shader files of the Direct3D back-end ("shader/*.obj", our own GLSL), copied beside every program and
# test of the build, where the back-end reads them from the program's own folder.

file(GLOB POMLY_SHADER_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/shader/*.obj)

# Called once at the end of the top-level list, when every program is known.
function(pomly_place_shader_files)
  pomly_collect_programs(${PROJECT_SOURCE_DIR} programs)
  set(commands)
  foreach(program ${programs})
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${program}>/shader
         COMMAND ${CMAKE_COMMAND} -E copy_if_different ${POMLY_SHADER_FILES} $<TARGET_FILE_DIR:${program}>/shader/)
  endforeach()
  add_custom_target(pomly_shader_files_placed ${commands} DEPENDS ${POMLY_SHADER_FILES} VERBATIM)
  foreach(program ${programs})
    add_dependencies(${program} pomly_shader_files_placed)
  endforeach()
endfunction()
