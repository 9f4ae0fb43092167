// This user's process table as a means of recovery: ending the processes of one program file.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Ends every process of this user whose executable file is program (an absolute path; links resolved) and
// whose machine root (POMLY_SYSROOT, unset counting as its own value) is the caller's; never the calling
// process. Processes that merely share the program's name, other users' processes and the engines of another
// machine root are left alone. SIGTERM first, SIGKILL to those still alive after graceMs. Answers the number of
// processes ended; 0 for a path that is not absolute or names no file.
int TerminateUserProcessesOf(const std::string& program, uint32_t graceMs);

}  // namespace platform
