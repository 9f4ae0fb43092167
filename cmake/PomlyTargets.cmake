# Helpers that give every source folder the same shape: one library, warnings as errors-in-spirit.

function(pomly_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# pomly_library(<name> [FLAT] DEPS <targets...>): library pomly_<name> from the folder's sources; FLAT leaves
# subfolders out (they are targets of their own).
function(pomly_library folder)
  cmake_parse_arguments(ARG "FLAT" "" "DEPS" ${ARGN})
  if(ARG_FLAT)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  set(target pomly_${folder})
  if(NOT sources)
    # A folder whose first sources are still to come: headers only for now.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  pomly_warnings(${target})
endfunction()

# pomly_test_suite(<folder> DEPS <targets...>): one test program per test folder, every test named "<folder>.<Suite>.<Test>".
function(pomly_test_suite folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target pomly_${folder}_tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE pomly_test_support ${ARG_DEPS} GTest::gmock)
  pomly_warnings(${target})
  if(POMLY_SANITIZE)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/sanitizer_rerun.sh)
  endif()
  gtest_discover_tests(${target} TEST_PREFIX ${folder}. DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "POMLY_TOOLS_DIR=${PROJECT_BINARY_DIR}/tools")
endfunction()

# Adds every immediate subfolder that holds a CMakeLists.txt, so a new target folder needs no edit above it.
function(pomly_add_subfolders)
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT entries)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry} AND EXISTS ${entry}/CMakeLists.txt)
      add_subdirectory(${entry})
    endif()
  endforeach()
endfunction()
