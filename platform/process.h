// Processes: starting programs by argument vector, bounded waits with exit codes, and this user's process list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using ProcessId = int32_t;

// Where a started program's standard error goes: the caller's, or /dev/null for a program that has no console
// (a local server outlives the client that started it, and that client's error stream may close under it).
enum class ChildErrors { Inherited, Discarded };

// Starts the program at the absolute path with the arguments (argv[0] is the path itself), never through a shell
// and never by searching folders. The child runs in a session of its own with standard input and output on
// /dev/null, standard error as `errors` says, no other descriptor, an empty signal mask and this environment.
// False (pid untouched) when the path is not absolute or the start fails.
bool SpawnProcess(const std::string& program, const std::vector<std::string>& arguments, ProcessId* pid,
                  ChildErrors errors = ChildErrors::Inherited);

enum class WaitResult {
  Exited,    // the child has ended and is reaped; exit code set
  TimedOut,  // still running after the bound
  Failed,    // not a child of this process (or already reaped)
};
// Waits at most timeoutMs for a child started by SpawnProcess. The exit code is the program's own, or 128 plus the
// signal number when a signal ended it.
WaitResult WaitProcess(ProcessId pid, uint32_t timeoutMs, int* exitCode);

// Waits at most timeoutMs (0: only looks) for any process of this user to end, without reaping it; true when it
// has ended (a child not yet waited for counts as ended) or no such process is there.
bool AwaitProcessEnd(ProcessId pid, uint32_t timeoutMs);

// Ends a child started by SpawnProcess at once (SIGKILL); it still has to be waited for. False when it is gone.
bool KillProcess(ProcessId pid);
// Asks a child started by SpawnProcess to end (SIGTERM), so it can clean up; false when it is gone.
bool AskProcessToEnd(ProcessId pid);

struct ProcessEntry {
  ProcessId pid = 0;
  std::string executable;  // target of /proc/<pid>/exe; empty when the system does not show it
  std::string name;        // the kernel's short name of the process (at most 15 bytes)
};
// Every process of this user, from /proc.
std::vector<ProcessEntry> ListUserProcesses();

// The executable file of a process of this user; empty when it is gone or not this user's.
std::string ProcessExecutable(ProcessId pid);

// Field `field` (numbered from 1, as the kernel documents them: 3 the state, 22 the start time) of the process's
// /proc stat line; empty when the process has ended or the line cannot be read.
std::string ProcessStatField(ProcessId pid, int field);
ProcessId CurrentProcessId();

// Raises this process's soft limit of open descriptors to its hard limit (children inherit it). Answers the soft
// limit in force afterwards; 0 when it cannot be read.
uint64_t RaiseOpenFileLimit();

}  // namespace platform
