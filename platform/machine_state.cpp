// Machine state for the installation programs: statvfs, the interface list and access checks.
#include "platform/machine_state.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace {

// The path itself when it exists, else its nearest existing parent; empty when none exists.
std::string NearestExisting(std::string path) {
  if (path.empty()) return {};
  while (true) {
    // Each round tests the path, then cuts its last component. With only /opt present,
    // "/opt/app/new/" loses its slash, becomes "/opt/app", then "/opt", which is returned.
    if (access(path.c_str(), F_OK) == 0) return path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    // A relative path with no slash left, such as "app", lies in the working directory.
    if (slash == std::string::npos) return access(".", F_OK) == 0 ? std::string(".") : std::string();
    if (slash == 0) {
      // The root has no parent, so the climb must end here or it would loop forever.
      if (path == "/") return {};
      path = "/";
    } else {
      path.resize(slash);
    }
  }
}

}  // namespace

bool VolumeFreeBytes(const std::string& path, uint64_t* freeBytes) {
  const std::string existing = NearestExisting(path);
  if (existing.empty()) return false;
  struct statvfs info;
  // On failure *freeBytes keeps its old value, so callers must check the result first.
  if (statvfs(existing.c_str(), &info) != 0) return false;
  *freeBytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
  return true;
}

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) return (ntohl(address.s_addr) >> 24) == 127;
  return false;
}

bool IsMachineOnline(const std::string& serverHost) {
  if (IsLoopbackHost(serverHost)) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool online = false;
  for (ifaddrs* at = list; at != nullptr && !online; at = at->ifa_next) {
    const unsigned flags = at->ifa_flags;
    // The loop stops at the first match, so a later interface cannot overwrite a true result.
    online = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
  }
  freeifaddrs(list);
  return online;
}

bool MayWritePath(const std::string& path) {
  const std::string existing = NearestExisting(path);
  // For an existing file its own write permission decides, not its folder's.
  return !existing.empty() && access(existing.c_str(), W_OK) == 0;
}

}  // namespace platform
