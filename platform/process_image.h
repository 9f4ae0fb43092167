// Image names of processes (the file name of the argv[0] a process was started with) and the machine they run on.
#pragma once

#include <string>

#include "platform/process.h"

namespace platform {

// The part of the process's argv[0] after its last '/'; empty when the process is gone, not this user's, or shows
// no arguments (kernel threads).
std::string ProcessImageName(ProcessId pid);

// Whether the process runs on this machine: it was started with the POMLY_SYSROOT this process has, or both have
// none. Programs of another machine root (tests side by side) run on another machine. False when the process is
// gone or not this user's.
bool ProcessOnThisMachine(ProcessId pid);

}  // namespace platform
