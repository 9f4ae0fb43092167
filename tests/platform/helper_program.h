// Runs the platform tests' second program and waits for it, so a test can see what another process sees.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"

namespace pomly_test {

// Path of the helper program built beside the fixture tools.
inline std::string HelperProgram() {
  const char* tools = std::getenv("POMLY_TOOLS_DIR");
  return std::string(tools != nullptr ? tools : ".") + "/pomly_platform_helper";
}

// Runs the helper to its end (10 s at most) and answers its exit code, or -1 when it could not be run or waited for.
inline int RunHelper(const std::vector<std::string>& arguments) {
  platform::ProcessId pid = 0;
  if (!platform::SpawnProcess(HelperProgram(), arguments, &pid)) return -1;
  int code = -1;
  if (platform::WaitProcess(pid, 10000, &code) != platform::WaitResult::Exited) {
    platform::KillProcess(pid);
    platform::WaitProcess(pid, 10000, &code);
    return -1;
  }
  return code;
}

}  // namespace pomly_test
