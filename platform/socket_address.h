// The address of a Unix-domain socket by its path, for any length of path.
#pragma once

#include <string>

#include <sys/socket.h>
#include <sys/un.h>

namespace platform {

// An address holds at most 107 bytes of path. A longer path (a machine root deep in a build folder, say) is
// reached through a descriptor of its folder, as "/proc/self/fd/N/name", which bind and connect resolve as they
// resolve any path; the descriptor stays open while the address lives. The folder must exist.
class SocketAddress {
 public:
  explicit SocketAddress(const std::string& path);
  ~SocketAddress();
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;

  bool Valid() const { return m_valid; }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&m_address); }
  socklen_t Size() const { return sizeof(m_address); }

 private:
  sockaddr_un m_address{};
  int m_folder = -1;
  bool m_valid = false;
};

}  // namespace platform
