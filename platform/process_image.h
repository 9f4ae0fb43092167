// Image names of processes: the file name of the argv[0] a process was started with.
#pragma once

#include <string>

#include "platform/process.h"

namespace platform {

// The part of the process's argv[0] after its last '/'; empty when the process is gone, not this user's, or shows
// no arguments (kernel threads).
std::string ProcessImageName(ProcessId pid);

}  // namespace platform
