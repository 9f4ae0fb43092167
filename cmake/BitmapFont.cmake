# "resource/bitmapfont.raw", the debug text font every program reads from its own folder: made at build time by
# the generator in tools/, then copied beside every program and test of the build.

add_executable(pomly_bitmapfont_gen ${PROJECT_SOURCE_DIR}/tools/bitmapfont/main.cc
                                    ${PROJECT_SOURCE_DIR}/tools/bitmap_font_writer.cpp)
target_include_directories(pomly_bitmapfont_gen PRIVATE ${PROJECT_SOURCE_DIR})
pomly_warnings(pomly_bitmapfont_gen)

set(POMLY_BITMAP_FONT ${PROJECT_BINARY_DIR}/resource/bitmapfont.raw)
add_custom_command(OUTPUT ${POMLY_BITMAP_FONT}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/resource
                   COMMAND pomly_bitmapfont_gen ${POMLY_BITMAP_FONT}
                   DEPENDS pomly_bitmapfont_gen
                   COMMENT "Making resource/bitmapfont.raw")

# Every executable target below dir, recursively.
function(pomly_collect_programs dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(programs)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" AND NOT target MATCHES "^pomly_(bitmapfont|resource_scenes)_gen$")
      list(APPEND programs ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    pomly_collect_programs(${subdir} sub)
    list(APPEND programs ${sub})
  endforeach()
  set(${out} ${programs} PARENT_SCOPE)
endfunction()

# Called once at the end of the top-level list, when every program is known: one target copies the font into
# the folder of every program, and every program depends on it.
function(pomly_place_bitmap_font)
  pomly_collect_programs(${PROJECT_SOURCE_DIR} programs)
  set(commands)
  foreach(program ${programs})
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${program}>/resource
         COMMAND ${CMAKE_COMMAND} -E copy_if_different ${POMLY_BITMAP_FONT}
                 $<TARGET_FILE_DIR:${program}>/resource/bitmapfont.raw)
  endforeach()
  add_custom_target(pomly_bitmap_font_placed ${commands} DEPENDS ${POMLY_BITMAP_FONT} VERBATIM)
  foreach(program ${programs})
    add_dependencies(${program} pomly_bitmap_font_placed)
  endforeach()
endfunction()
