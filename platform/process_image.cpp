// Image names read from /proc/<pid>/cmdline, machine roots from /proc/<pid>/environ.
#include "platform/process_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

std::string ProcessImageName(ProcessId pid) {
  if (pid <= 0) return {};
  const std::string folder = "/proc/" + std::to_string(pid);
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || info.st_uid != geteuid()) return {};
  const int fd = open((folder + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // argv[0] ends at the first NUL; 4 KiB is far above any program path we look for.
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  if (got <= 0) return {};
  std::string argv0(buffer, static_cast<size_t>(got));
  const size_t nul = argv0.find('\0');
  if (nul != std::string::npos) argv0.resize(nul);
  const size_t slash = argv0.rfind('/');
  return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

namespace {

constexpr const char* kMachineRootVariable = "POMLY_SYSROOT=";
// Environments are small; a larger one is read this far (the variable is looked for in what was read).
constexpr size_t kMaxEnvironment = 1 << 20;

}  // namespace

bool ProcessOnThisMachine(ProcessId pid) {
  if (pid <= 0) return false;
  const std::string folder = "/proc/" + std::to_string(pid);
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || info.st_uid != geteuid()) return false;
  const int fd = open((folder + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string environment;
  char buffer[16384];
  for (ssize_t got; environment.size() < kMaxEnvironment && (got = read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    environment.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  // Each entry ends with a NUL; the variable counts only at the start of one.
  const std::string name = kMachineRootVariable;
  const std::string padded = std::string(1, '\0') + environment;
  const size_t at = padded.find(std::string(1, '\0') + name);
  const char* mine = std::getenv("POMLY_SYSROOT");
  if (at == std::string::npos) return mine == nullptr;
  const size_t start = at + 1 + name.size();
  const size_t end = padded.find('\0', start);
  const std::string theirs = padded.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return mine != nullptr && theirs == mine;
}

}  // namespace platform
