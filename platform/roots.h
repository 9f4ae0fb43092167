// Machine locations (registry, shared data, install folder, pictures, runtime), relocatable under POMLY_SYSROOT.
#pragma once

#include <string>

namespace platform {

enum class Root {
  Registry,       // one file per registry hive
  CommonAppData,  // the folder that holds "QEL_JEX/<user>/"
  ProgramFiles,   // install folder
  Pictures,       // the user's pictures
  Runtime,        // sockets and lock files
  Programs,       // the programs menu: launchers of installed programs
  Autostart,      // launchers started when the user logs on
};

// Absolute UTF-8 path of the location, without a trailing '/'. Read from the environment on every call, so a
// test that sets POMLY_SYSROOT sees its own folders. The folder is not created.
std::string RootPath(Root root);

}  // namespace platform
