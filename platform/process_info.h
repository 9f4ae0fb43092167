// Facts about the running process and its user.
#pragma once

#include <string>

namespace platform {

// Login name of the user the process runs as. False (name untouched) when it cannot be read.
bool UserName(std::string& name);

// Folder of the running program file, without a trailing '/'; empty when it cannot be found.
std::string ProgramDirectory();

// Full path of the running program file; empty when it cannot be found.
std::string ProgramPath();

}  // namespace platform
