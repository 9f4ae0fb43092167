// Starting a helper program by argument vector and waiting a bounded time for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"

namespace update {

constexpr uint32_t kRunWaitMs = 10000;

struct RunResult {
  bool started = false;
  bool ended = false;  // ended within the wait; exitCode is set
  int exitCode = 0;
  platform::ProcessId pid = 0;  // of the started program; still to be waited for when it has not ended

  // Registrations count only when the program ended with exit code 0.
  bool Succeeded() const { return started && ended && exitCode == 0; }
};

// Starts the program at the absolute path with the arguments (never through a shell) and waits at most waitMs.
// A program still running then is left running.
RunResult RunAndWait(const std::string& program, const std::vector<std::string>& arguments,
                     uint32_t waitMs = kRunWaitMs);

}  // namespace update
