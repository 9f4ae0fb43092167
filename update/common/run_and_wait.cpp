// Bounded runs of helper programs over the platform's process start and wait.
#include "update/common/run_and_wait.h"

#include "platform/process.h"

namespace update {

RunResult RunAndWait(const std::string& program, const std::vector<std::string>& arguments, uint32_t waitMs) {
  RunResult result;
  platform::ProcessId pid = 0;
  if (!platform::SpawnProcess(program, arguments, &pid)) return result;
  result.started = true;
  result.pid = pid;
  int code = 0;
  if (platform::WaitProcess(pid, waitMs, &code) == platform::WaitResult::Exited) {
    result.ended = true;
    result.exitCode = code;
  }
  return result;
}

}  // namespace update
