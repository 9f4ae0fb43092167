// Processes: starting programs by argument vector, bounded waits with exit codes, and this user's process list.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/clock.h"
#include "platform/file.h"

// Starts programs with posix_spawn, waits for them, signals them, and reads details of processes
// from /proc. SpawnProcess hands out a pid that WaitProcess watches and finally reaps;
// AwaitProcessEnd only watches, so a child it reports as ended still has to go through
// WaitProcess. Both waits poll a process descriptor where the kernel gives one and otherwise look
// again every few milliseconds, for which AwaitProcessEnd reads the state through
// ProcessStatField. The functions keep no state between calls.
extern char** environ;

namespace platform {

namespace {

// Cleans up the spawn attribute objects whatever way the start ends.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  // Set only after the matching init succeeded, because destroying an object that was never
  // initialised is undefined.
  bool actionsMade = false;
  bool attributesMade = false;
  ~SpawnSetup() {
    if (actionsMade) posix_spawn_file_actions_destroy(&actions);
    if (attributesMade) posix_spawnattr_destroy(&attributes);
  }
};

// One look at the child without blocking. False means waitpid failed, as for a pid that is no
// child or was reaped before; otherwise *reaped tells whether the child has ended, and *exitCode
// is written only then.
bool ReapNoWait(ProcessId pid, int* exitCode, bool* reaped) {
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return false;
  *reaped = got == pid;
  // A program that returns 3 gives 3; one ended by SIGKILL (9) gives 137.
  if (*reaped && exitCode != nullptr) {
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  return true;
}

std::string ReadLink(const std::string& path) {
  char buffer[4096];
  ssize_t length = readlink(path.c_str(), buffer, sizeof buffer);
  // readlink cuts a long target without telling, so a result that fills the buffer counts as
  // unreadable. It adds no NUL either, hence the explicit length.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

// Also false when the process is gone, since its folder has then vanished.
bool OwnedByUs(const std::string& procFolder) {
  struct stat info;
  return stat(procFolder.c_str(), &info) == 0 && info.st_uid == geteuid();
}

std::string ShortName(const std::string& procFolder) {
  UniqueFile file(FileOpen(procFolder + "/comm", OpenMode::Read));
  if (!file.IsOpen()) return {};
  char buffer[64];
  int64_t got = FileRead(file.Get(), buffer, sizeof buffer);
  if (got <= 0) return {};
  std::string name(buffer, static_cast<size_t>(got));
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

}  // namespace

bool SpawnProcess(const std::string& program, const std::vector<std::string>& arguments, ProcessId* pid,
                  ChildErrors errors) {
  // A NUL inside the path would cut it short at c_str() and start another program than the one
  // named.
  if (program.empty() || program[0] != '/' || program.find('\0') != std::string::npos) return false;
  // The pointers borrow from program and arguments, which outlive the spawn call. The list must
  // end with a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (posix_spawn_file_actions_init(&setup.actions) != 0) return false;
  setup.actionsMade = true;
  if (posix_spawnattr_init(&setup.attributes) != 0) return false;
  setup.attributesMade = true;
  // Every descriptor of ours is close-on-exec already; closing from 3 up also covers those of libraries.
  if (posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0) != 0 ||
      posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3) != 0) {
    return false;
  }
  // Closing starts at descriptor 3, so without this step the child simply keeps the caller's
  // standard error.
  if (errors == ChildErrors::Discarded &&
      posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0) != 0) {
    return false;
  }
  // Blocked and ignored signals pass through exec to the new program. The child therefore starts
  // with nothing blocked, and with SIGPIPE and SIGCHLD at their defaults even if this process
  // ignores them.
  sigset_t noSignals;
  sigemptyset(&noSignals);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  // The mask and the default set take effect only with their flags; POSIX_SPAWN_SETSID gives the
  // child its own session.
  if (posix_spawnattr_setsigmask(&setup.attributes, &noSignals) != 0 ||
      posix_spawnattr_setsigdefault(&setup.attributes, &defaults) != 0 ||
      posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                      POSIX_SPAWN_SETSIGDEF) != 0) {
    return false;
  }
  pid_t child = 0;
  if (posix_spawn(&child, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ) != 0) {
    return false;
  }
  if (pid != nullptr) *pid = child;
  return true;
}

WaitResult WaitProcess(ProcessId pid, uint32_t timeoutMs, int* exitCode) {
  // waitpid takes 0 and negative values as process groups or any child, so they must not get
  // through.
  if (pid <= 0) return WaitResult::Failed;
  bool reaped = false;
  // A child that has already ended is answered here, before a descriptor is opened, even with a
  // bound of 0.
  if (!ReapNoWait(pid, exitCode, &reaped)) return WaitResult::Failed;
  if (reaped) return WaitResult::Exited;
  // A process descriptor polls readable when the child ends, so the wait needs no sleeping loop.
  int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  uint64_t deadline = MonotonicMilliseconds() + timeoutMs;
  for (;;) {
    uint64_t now = MonotonicMilliseconds();
    if (pidFd >= 0) {
      struct pollfd entry{pidFd, POLLIN, 0};
      // Slices of at most a second keep the value within poll's int: 2500 ms is waited as 1000,
      // 1000 and 500. The result of poll is not needed, as the child is looked at after each slice
      // anyway.
      int left = now >= deadline ? 0 : static_cast<int>(std::min<uint64_t>(deadline - now, 1000));
      poll(&entry, 1, left);
    } else if (now < deadline) {
      // Without a process descriptor the child is looked at every 5 ms until the deadline.
      SleepMs(static_cast<uint32_t>(std::min<uint64_t>(deadline - now, 5)));
    }
    // Can fail even after the first look succeeded, for example when another thread reaps the
    // child meanwhile.
    if (!ReapNoWait(pid, exitCode, &reaped)) {
      if (pidFd >= 0) close(pidFd);
      return WaitResult::Failed;
    }
    // The look comes before the clock, so a child that ends just at the deadline still counts as
    // exited.
    if (reaped || MonotonicMilliseconds() >= deadline) break;
  }
  if (pidFd >= 0) close(pidFd);
  return reaped ? WaitResult::Exited : WaitResult::TimedOut;
}

bool AwaitProcessEnd(ProcessId pid, uint32_t timeoutMs) {
  if (pid <= 0) return true;
  // A process descriptor polls readable once the process has ended, whoever its parent is; it does not reap.
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidFd < 0) {
    if (errno == ESRCH) return true;
    // No process descriptors here: a zombie still answers kill, so read its state.
    const uint64_t deadline = MonotonicMilliseconds() + timeoutMs;
    for (;;) {
      // Signal 0 sends nothing and only asks whether the pid exists. Any error but ESRCH, such as
      // a lack of permission, means that it does.
      if (kill(pid, 0) != 0 && errno == ESRCH) return true;
      // If the process vanishes between the two calls the field is empty, and the next round's
      // kill notices it.
      const std::string state = ProcessStatField(pid, 3);
      if (state == "Z" || state == "X") return true;
      if (MonotonicMilliseconds() >= deadline) return false;
      SleepMs(5);
    }
  }
  struct pollfd entry{pidFd, POLLIN, 0};
  int ready = 0;
  const uint64_t deadline = MonotonicMilliseconds() + timeoutMs;
  for (;;) {
    const uint64_t now = MonotonicMilliseconds();
    const int left = now >= deadline ? 0 : static_cast<int>(std::min<uint64_t>(deadline - now, 1000));
    ready = poll(&entry, 1, left);
    // An interrupted poll is repeated with the time that is left; any other error ends the wait
    // and is answered with false. A bound of 0 polls exactly once.
    if (ready > 0 || (ready < 0 && errno != EINTR) || MonotonicMilliseconds() >= deadline) break;
  }
  close(pidFd);
  return ready > 0;
}

// The check of pid matters: kill with 0 signals the caller's own group, and with -1 every process
// it may signal.
bool KillProcess(ProcessId pid) { return pid > 0 && kill(pid, SIGKILL) == 0; }

bool AskProcessToEnd(ProcessId pid) { return pid > 0 && kill(pid, SIGTERM) == 0; }

std::vector<ProcessEntry> ListUserProcesses() {
  std::vector<ProcessEntry> processes;
  DIR* folder = opendir("/proc");
  if (folder == nullptr) return processes;
  while (struct dirent* entry = readdir(folder)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Only names that are numbers throughout are processes; "self" or "meminfo" are passed over.
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    std::string procFolder = std::string("/proc/") + entry->d_name;
    if (!OwnedByUs(procFolder)) continue;
    ProcessEntry process;
    process.pid = static_cast<ProcessId>(pid);
    // A process may end while it is being read; it is then still listed, with whatever fields
    // could not be read left empty.
    process.executable = ReadLink(procFolder + "/exe");
    process.name = ShortName(procFolder);
    processes.push_back(std::move(process));
  }
  closedir(folder);
  return processes;
}

std::string ProcessExecutable(ProcessId pid) {
  if (pid <= 0) return {};
  std::string procFolder = "/proc/" + std::to_string(pid);
  if (!OwnedByUs(procFolder)) return {};
  return ReadLink(procFolder + "/exe");
}

ProcessId CurrentProcessId() { return static_cast<ProcessId>(getpid()); }

std::string ProcessStatField(ProcessId pid, int field) {
  // Fields 1 and 2 lie before the point where counting starts, so they are not available.
  if (pid <= 0 || field < 3) return {};
  UniqueFile file(FileOpen("/proc/" + std::to_string(pid) + "/stat", OpenMode::Read));
  if (!file.IsOpen()) return {};
  char buffer[1024];
  const int64_t got = FileRead(file.Get(), buffer, sizeof buffer - 1);
  if (got <= 0) return {};
  const std::string_view line(buffer, static_cast<size_t>(got));
  // The command name (field 2) may hold anything, spaces and parentheses too; the fields follow its last ')'.
  const size_t close = line.rfind(')');
  // With "42 (a) b) S 1 7" the last ')' is the one after b, and two characters on stands the S,
  // field 3. Field 4 skips one space and gives "1".
  if (close == std::string_view::npos || close + 2 > line.size()) return {};
  size_t at = close + 2;
  for (int skipped = 3; skipped < field; ++skipped) {
    at = line.find(' ', at);
    if (at == std::string_view::npos) return {};
    ++at;
  }
  // The last field has no space after it; it ends at the line feed or at the end of what was read.
  const size_t end = std::min(line.find_first_of(" \n", at), line.size());
  return std::string(line.substr(at, end - at));
}

uint64_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // An unprivileged process may raise its soft limit up to the hard one. If that fails, the old
  // soft limit stays and is the answer.
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace platform
