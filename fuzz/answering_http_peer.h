// The loopback HTTP peer of the fuzz targets that feed an HTTP client: every request is answered with the bytes the
// current input set, sent as they stand. It keeps no request, so a long run's memory does not grow with its inputs.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "net/socket_manager.h"
#include "tests/net/http_test_server.h"

namespace pomly_fuzz {

class AnsweringHttpPeer {
 public:
  // The one peer of the process, made on first use; it stays until the process ends, as fuzz runs never wind down.
  static AnsweringHttpPeer& Instance() {
    static auto* peer = new AnsweringHttpPeer();
    return *peer;
  }

  void SetAnswer(std::string bytes) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_answer = std::move(bytes);
  }
  uint16_t Port() const { return m_server.Port(); }

 private:
  AnsweringHttpPeer()
      : m_server(
            [this](const std::string&) {
              pomly_test::HttpReply reply;
              std::lock_guard<std::mutex> lock(m_lock);
              reply.bytes = m_answer;
              return reply;
            },
            std::chrono::hours(24 * 365), 0) {}

  // Declared before the server, whose thread reads them from its first request on.
  std::mutex m_lock;
  std::string m_answer;
  pomly_test::LoopbackHttpServer m_server;
};

// The program's socket manager, which the HTTP fetches under test go through: made on first use, with a short
// time-out, and kept for the life of the process.
inline void KeepSocketManager() {
  static JEX_SocketManager* sockets = [] {
    auto* made = new JEX_SocketManager();
    made->SetTimeoutMs(2000);
    return made;
  }();
  (void)sockets;
}

}  // namespace pomly_fuzz
