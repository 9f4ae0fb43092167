// Scoped termination: serving programs register under the runtime folder, and only those registrations are ended.
#include "platform/serving_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/runtime_folder.h"
#include "platform/session_file.h"

namespace platform {

namespace {

// Registrations live in <runtime>/serving/<program>.<pid>; the file holds the executable path it registered with.
const char kFolder[] = "serving";
constexpr size_t kMaxRecord = 8192;

bool IsBareName(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

int OpenPidFd(ProcessId pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool SignalPidFd(int pidFd, int signal) {
  return syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0) == 0;
}

// Waits until the process of the descriptor ends or the time is up; true when it ended.
bool WaitEnded(int pidFd, uint32_t timeoutMs) {
  struct pollfd entry{pidFd, POLLIN, 0};
  int got;
  do {
    got = poll(&entry, 1, static_cast<int>(timeoutMs));
  } while (got < 0 && errno == EINTR);
  return got > 0;
}

std::string ReadRecord(int fd) {
  std::string text;
  char buffer[1024];
  if (lseek(fd, 0, SEEK_SET) != 0) return {};
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > kMaxRecord) return {};
  }
  return text;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ServingRegistration::~ServingRegistration() { Unregister(); }

bool ServingRegistration::Register(const std::string& program) {
  if (m_fd >= 0 || !IsBareName(program)) return false;
  // Made through a descriptor of the folder as checked: a folder swapped in at its path meanwhile gets nothing.
  UniqueFile folder(OpenPrivateRuntimeFolder(kFolder));
  if (!folder.IsOpen()) return false;
  std::string executable = ProcessExecutable(CurrentProcessId());
  if (executable.empty()) return false;
  const std::string name = program + "." + std::to_string(CurrentProcessId());
  // Made under a temporary name and locked before it appears, so no one sees it unlocked and takes it for dead.
  const std::string temporary = name + ".new";
  int fd = openat(folder.Get(), temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                  0600);
  if (fd < 0) return false;
  std::string record = executable + "\n";
  if (!IsPrivateFile(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()) ||
      renameat(folder.Get(), temporary.c_str(), folder.Get(), name.c_str()) != 0) {
    close(fd);
    unlinkat(folder.Get(), temporary.c_str(), 0);
    return false;
  }
  m_fd = fd;
  m_path = RuntimeFilePath(kFolder) + "/" + name;
  return true;
}

void ServingRegistration::Unregister() {
  if (m_fd < 0) return;
  unlink(m_path.c_str());
  close(m_fd);
  m_fd = -1;
  m_path.clear();
}

int TerminateServingPrograms(const std::string& program, uint32_t graceMs) {
  if (!IsBareName(program)) return 0;
  std::string folder = RuntimeFilePath(kFolder);
  if (folder.empty()) return 0;
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return 0;
  std::string prefix = program + ".";
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  closedir(listing);

  std::vector<int> signalled;
  for (const std::string& name : names) {
    const char* digits = name.c_str() + prefix.size();
    char* end = nullptr;
    long pid = std::strtol(digits, &end, 10);
    if (end == digits || *end != '\0' || pid <= 0 || pid > 0x7FFFFFFF) continue;
    if (pid == CurrentProcessId()) continue;
    std::string path = folder + "/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Nobody holds it: the process that registered has ended.
      unlink(path.c_str());
      close(fd);
      continue;
    }
    std::string record = ReadRecord(fd);
    close(fd);
    if (record.empty() || record.back() != '\n') continue;
    std::string registeredExecutable = record.substr(0, record.size() - 1);
    // The descriptor pins the process: whatever is checked below is the process that gets the signal.
    int pidFd = OpenPidFd(static_cast<ProcessId>(pid));
    if (pidFd < 0) continue;
    std::string executable = ProcessExecutable(static_cast<ProcessId>(pid));
    if (executable.empty() || executable != registeredExecutable || BaseName(executable) != program ||
        !SignalPidFd(pidFd, SIGTERM)) {
      close(pidFd);
      continue;
    }
    signalled.push_back(pidFd);
  }

  int ended = 0;
  uint64_t deadline = MonotonicMilliseconds() + graceMs;
  for (int pidFd : signalled) {
    uint64_t now = MonotonicMilliseconds();
    uint32_t left = now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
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
