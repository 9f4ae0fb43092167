# The programs' icons (PNG): made at build time by the generator in tools/ and placed beside the engine program
# and the updater, where they look for them.

add_executable(pomly_program_icons_gen ${PROJECT_SOURCE_DIR}/tools/program_icons/main.cc)
find_package(ZLIB REQUIRED)
target_link_libraries(pomly_program_icons_gen PRIVATE ZLIB::ZLIB)
pomly_warnings(pomly_program_icons_gen)

set(POMLY_ENGINE_ICON ${PROJECT_BINARY_DIR}/resource/pomly-engine.png)
set(POMLY_UPDATER_ICON ${PROJECT_BINARY_DIR}/resource/pomly-update.png)
add_custom_command(OUTPUT ${POMLY_ENGINE_ICON} ${POMLY_UPDATER_ICON}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/resource
                   COMMAND pomly_program_icons_gen ${POMLY_ENGINE_ICON} ${POMLY_UPDATER_ICON}
                   DEPENDS pomly_program_icons_gen
                   COMMENT "Making the program icons")

# Called at the end of the top-level list, once the programs exist: one target copies the icons beside them, and
# the programs depend on it.
function(pomly_place_program_icons)
  set(commands)
  set(programs)
  foreach(pair "Pomly;${POMLY_ENGINE_ICON}" "PomlyUpdate;${POMLY_UPDATER_ICON}")
    list(GET pair 0 program)
    list(GET pair 1 icon)
    if(TARGET ${program})
      list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${program}>
                           COMMAND ${CMAKE_COMMAND} -E copy_if_different ${icon} $<TARGET_FILE_DIR:${program}>/)
      list(APPEND programs ${program})
    endif()
  endforeach()
  if(NOT programs)
    return()
  endif()
  add_custom_target(pomly_place_program_icons ${commands} DEPENDS ${POMLY_ENGINE_ICON} ${POMLY_UPDATER_ICON})
  foreach(program ${programs})
    add_dependencies(${program} pomly_place_program_icons)
  endforeach()
endfunction()
