// Image names read from /proc/<pid>/cmdline.
#include "platform/process_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace platform
