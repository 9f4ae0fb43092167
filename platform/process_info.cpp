// Facts about the running process: its user's login name and its program file.
#include "platform/process_info.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

bool UserName(std::string& name) {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  size_t size = suggested > 0 ? static_cast<size_t>(suggested) : 1024;
  // The entry may need more room than the system suggests; grow a few times, within a bound.
  for (int attempt = 0; attempt < 8 && size <= (1u << 20); ++attempt, size *= 2) {
    std::vector<char> buffer(size);
    struct passwd entry;
    struct passwd* found = nullptr;
    int result = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (result == ERANGE) continue;
    if (result != 0 || found == nullptr || found->pw_name == nullptr || found->pw_name[0] == '\0') return false;
    name = found->pw_name;
    return true;
  }
  return false;
}

std::string ProgramPath() {
  std::vector<char> buffer(4096);
  for (int attempt = 0; attempt < 6; ++attempt) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

std::string ProgramDirectory() {
  std::string path = ProgramPath();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace platform
