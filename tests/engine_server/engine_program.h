// The built engine program for the tests that start it: where the tools and the program lie, and one run of it.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/process.h"

namespace server_test {

// The folder of the built tools; the engine program lies in ../bin beside it.
inline std::string Tools() {
  const char* tools = std::getenv("POMLY_TOOLS_DIR");
  return tools != nullptr ? tools : ".";
}

// Runs the engine program with one word ("/RegServer", "/UnregServer") and answers its exit code; -1 when it
// cannot start, -2 when it does not end within 30 s (it is killed).
inline int RunPomly(const std::string& word) {
  platform::ProcessId pid = 0;
  if (!platform::SpawnProcess(Tools() + "/../bin/Pomly", {word}, &pid)) return -1;
  int code = -1;
  if (platform::WaitProcess(pid, 30000, &code) != platform::WaitResult::Exited) {
    platform::KillProcess(pid);
    return -2;
  }
  return code;
}

}  // namespace server_test
