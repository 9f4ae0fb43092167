// The loopback command server of the fuzz targets that connect a command-server client: it takes each client's
// five-byte hello, writes the pieces the current input set, then either closes or stays open until the client
// closes. One connection at a time, on a thread of its own, for the whole process.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pomly_fuzz {

class ScriptedCmdPeer {
 public:
  // The one peer of the process, made on first use; it stays until the process ends.
  static ScriptedCmdPeer& Instance() {
    static auto* peer = new ScriptedCmdPeer();
    return *peer;
  }

  // What the next connections get after their hello; closeAtEnd: close once written, else wait for the client.
  void SetScript(std::vector<std::string> pieces, bool closeAtEnd) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pieces = std::move(pieces);
    m_closeAtEnd = closeAtEnd;
  }
  uint16_t Port() const { return m_port; }
  std::string PortText() const { return std::to_string(m_port); }

 private:
  // How long the peer waits for a hello, or for a client to close, before it lets the connection go.
  static constexpr int kWaitMs = 10000;

  ScriptedCmdPeer() {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 16) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    m_port = ntohs(address.sin_port);
    std::thread([this] { Serve(); }).detach();
  }

  static bool WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, kWaitMs) == 1;
  }

  void Serve() {
    for (;;) {
      const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Handle(fd);
      close(fd);
    }
  }

  void Handle(int fd) {
    char hello[5];
    size_t have = 0;
    while (have < sizeof hello) {
      if (!WaitReadable(fd)) return;
      const ssize_t got = recv(fd, hello + have, sizeof hello - have, 0);
      if (got <= 0) return;
      have += static_cast<size_t>(got);
    }
    std::vector<std::string> pieces;
    bool closeAtEnd = true;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      pieces = m_pieces;
      closeAtEnd = m_closeAtEnd;
    }
    for (const std::string& piece : pieces) {
      for (size_t sent = 0; sent < piece.size();) {
        const ssize_t n = send(fd, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
      }
    }
    if (closeAtEnd) {
      shutdown(fd, SHUT_WR);
    }
    // Waits for the client to close (it sends nothing after its hello), so that closing here sends no reset that
    // could take bytes the client has not read yet.
    char sink[256];
    while (WaitReadable(fd) && recv(fd, sink, sizeof sink, 0) > 0) {
    }
  }

  int m_listener = -1;
  uint16_t m_port = 0;
  std::mutex m_lock;
  std::vector<std::string> m_pieces;
  bool m_closeAtEnd = true;
};

}  // namespace pomly_fuzz
