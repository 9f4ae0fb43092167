// The address of a Unix-domain socket by its path, for any length of path.
#include "platform/socket_address.h"

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// Copies no terminator: the strict size check leaves at least one byte of the zero-initialised
// sun_path as the ending null. A refused path writes nothing, so a second call still starts from
// zeros.
bool Fill(const std::string& path, sockaddr_un& address) {
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

SocketAddress::SocketAddress(const std::string& path) {
  m_address.sun_family = AF_UNIX;
  if (Fill(path, m_address)) {
    m_valid = true;
    return;
  }
  const size_t slash = path.rfind('/');
  if (path.empty() || slash == std::string::npos || slash + 1 == path.size()) return;
  // For "/name" the part before the slash is empty, which open would refuse, so the root is named
  // outright.
  const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  m_folder = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (m_folder < 0) return;
  // The kept slash joins the parts: descriptor 7 and "/a/b/name" give "/proc/self/fd/7/name". A
  // last component too long even for this leaves the address invalid.
  m_valid = Fill("/proc/self/fd/" + std::to_string(m_folder) + path.substr(slash), m_address);
}

SocketAddress::~SocketAddress() {
  if (m_folder >= 0) close(m_folder);
}

}  // namespace platform
