// Crash dumps: a handler of the fatal signals that writes what the crash left (signal, address, registers,
// return addresses, memory map) into a file, then lets the signal take its course.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The broken-down local time a dump is named by.
struct CrashTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// "<host>-<M>-<D>-<YYYY>_<h>-<m>-<s>_v<version>.dmp". The host name keeps only [A-Za-z0-9._-] (a name that could
// reach another folder or the terminal loses the other characters); the version likewise.
std::string CrashDumpFileName(const std::string& host, const CrashTime& time, const std::string& version);

// Installs the handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT, once per process. Dumps go into folder
// (empty: the current directory at the time of the crash). The host name and the offset of local time from
// UTC are taken now, as the handler may call nothing that is not safe in a signal. The calling thread gets an
// alternate signal stack; threads started by platform::Thread get theirs when they start. A handler that was
// there before (a sanitizer's) gets the signal after the dump. False when it cannot be installed.
bool InstallFatalSignalHandler(const std::string& folder, const std::string& version);
bool FatalSignalHandlerInstalled();

// An alternate signal stack for the calling thread while the object lives, made only when the handler is
// installed and the thread has none (a sanitizer's own stack stays in place).
class ThreadSignalStack {
 public:
  ThreadSignalStack();
  ~ThreadSignalStack();
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

 private:
  void* m_stack = nullptr;
};

}  // namespace platform
