// Ending this user's processes of one program file, checked through a process descriptor so the process that
// was checked is the one that gets the signal.
#include "platform/process_table.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"

namespace platform {

namespace {

// Lists the user's processes, picks those running the resolved program under the caller's machine
// root, and sends each a SIGTERM through its descriptor. A second pass waits on the signalled
// descriptors and sends SIGKILL where the grace period runs out. Each descriptor is opened before
// the checks and closed only after its wait, so the signals and the waits concern the same
// process.
constexpr size_t kMaxEnvironment = 1 << 20;
constexpr char kRootVariable[] = "POMLY_SYSROOT=";

int OpenPidFd(ProcessId pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool SignalPidFd(int pidFd, int signal) { return syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0) == 0; }

// A process descriptor turns readable when its process ends, so poll serves as the wait; a timeout
// of 0 only looks.
bool WaitEnded(int pidFd, uint32_t timeoutMs) {
  struct pollfd entry{pidFd, POLLIN, 0};
  int got;
  do {
    got = poll(&entry, 1, static_cast<int>(timeoutMs));
  } while (got < 0 && errno == EINTR);
  return got > 0;
}

// The machine root a process was started with: "\x01" stands for unset, which no path can be.
std::string MachineRootOf(ProcessId pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/environ";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string environment;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    environment.append(buffer, static_cast<size_t>(got));
    if (environment.size() > kMaxEnvironment) break;
  }
  close(fd);
  size_t start = 0;
  while (start < environment.size()) {
    size_t end = environment.find('\0', start);
    if (end == std::string::npos) end = environment.size();
    // The '=' in the prefix keeps longer variable names from matching. sizeof counts the closing
    // NUL, hence the - 1: "POMLY_SYSROOT=/a" ends at 16, and 16 - 0 - 14 leaves the 2 characters
    // "/a".
    if (environment.compare(start, sizeof(kRootVariable) - 1, kRootVariable) == 0) {
      return environment.substr(start + sizeof(kRootVariable) - 1, end - start - (sizeof(kRootVariable) - 1));
    }
    start = end + 1;
  }
  return "\x01";
}

// Uses the same marker for unset as MachineRootOf, so two processes without the variable compare
// equal.
std::string OwnMachineRoot() {
  const char* root = std::getenv("POMLY_SYSROOT");
  return root != nullptr ? std::string(root) : std::string("\x01");
}

}  // namespace

int TerminateUserProcessesOf(const std::string& program, uint32_t graceMs) {
  if (program.empty() || program[0] != '/') return 0;
  char resolved[PATH_MAX];
  // Executables are compared as exact text below, so links in the given path must be resolved
  // first.
  if (realpath(program.c_str(), resolved) == nullptr) return 0;
  const std::string target = resolved;
  const std::string ownRoot = OwnMachineRoot();
  const ProcessId self = CurrentProcessId();

  std::vector<int> signalled;
  for (const ProcessEntry& process : ListUserProcesses()) {
    if (process.pid == self || process.executable != target) continue;
    const int pidFd = OpenPidFd(process.pid);
    if (pidFd < 0) continue;
    // Checked again with the process pinned: the id may have been given to another process meanwhile.
    if (ProcessExecutable(process.pid) != target || MachineRootOf(process.pid) != ownRoot ||
        !SignalPidFd(pidFd, SIGTERM)) {
      close(pidFd);
      continue;
    }
    signalled.push_back(pidFd);
  }

  int ended = 0;
  // One deadline serves all processes, which shut down side by side: with 5000 ms of grace, if the
  // first takes 3000, the second has 2000 left.
  const uint64_t deadline = MonotonicMilliseconds() + graceMs;
  for (int pidFd : signalled) {
    const uint64_t now = MonotonicMilliseconds();
    const uint32_t left = now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
    if (!WaitEnded(pidFd, left)) {
      SignalPidFd(pidFd, SIGKILL);
      WaitEnded(pidFd, 1000);
    }
    ++ended;
    close(pidFd);
  }
  return ended;
}

}  // namespace platform
