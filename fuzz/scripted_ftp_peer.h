// The loopback FTP peer of the fuzz targets that feed an FTP download: it answers each command with the next reply
// of a script and sends the file over its data socket.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pomly_fuzz {

// The replies, in order, one per command (the greeting first), and the file's bytes.
struct FtpScript {
  std::vector<std::string> replies;
  std::string file;
};

// The input's lines up to the first empty one are the replies (a line ending in '\' goes on in the next line of the
// same reply); the rest is the file.
inline FtpScript FtpScriptOf(std::string_view input) {
  FtpScript script;
  std::string reply;
  while (!input.empty()) {
    const size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (line.empty() && reply.empty()) {
      script.file.assign(input);
      return script;
    }
    if (!line.empty() && line.back() == '\\') {
      reply.append(line.substr(0, line.size() - 1)).append("\r\n");
      continue;
    }
    reply.append(line).append("\r\n");
    script.replies.push_back(std::move(reply));
    reply.clear();
  }
  if (!reply.empty()) script.replies.push_back(std::move(reply));
  return script;
}

// Serves one control connection by the script on its own thread; the destructor waits for it. A 227 or 229 reply
// is rewritten to point at the peer's data socket, a 125 or 150 reply sends the file there, and the reply after a
// preliminary (1xx) one follows it without waiting for a command, as a server's completion reply does.
class ScriptedFtpPeer {
 public:
  static constexpr int kWaitMs = 250;

  explicit ScriptedFtpPeer(FtpScript script) : m_script(std::move(script)) {
    m_control = Listener(m_controlPort);
    m_data = Listener(m_dataPort);
    if (m_control < 0 || m_data < 0) return;
    m_thread = std::thread([this] {
      const int control = AcceptOne(m_control);
      if (control < 0) return;
      Serve(control);
      close(control);
    });
  }
  ~ScriptedFtpPeer() {
    Finish();
    if (m_control >= 0) close(m_control);
    if (m_data >= 0) close(m_data);
  }
  ScriptedFtpPeer(const ScriptedFtpPeer&) = delete;
  ScriptedFtpPeer& operator=(const ScriptedFtpPeer&) = delete;

  bool Listening() const { return m_control >= 0 && m_data >= 0; }
  uint16_t Port() const { return m_controlPort; }
  // The client is done: a wait for a connection that will not come ends now, and the script with it.
  void Finish() {
    if (m_control >= 0) shutdown(m_control, SHUT_RDWR);
    if (m_data >= 0) shutdown(m_data, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  static int Listener(uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(fd);
      return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
  }

  // Accepts one connection within the wait; -1 when none came or the peer was finished.
  static int AcceptOne(int listener) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) != 1 || (p.revents & POLLIN) == 0) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }

  static void SendText(int fd, std::string_view text) {
    while (!text.empty()) {
      const ssize_t sent = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      text.remove_prefix(static_cast<size_t>(sent));
    }
  }

  // Reads one command line; false when the client went or stayed silent.
  static bool ReadCommand(int fd, std::string& pending) {
    for (;;) {
      const size_t end = pending.find('\n');
      if (end != std::string::npos) {
        pending.erase(0, end + 1);
        return true;
      }
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, kWaitMs) != 1) return false;
      char buffer[512];
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      pending.append(buffer, static_cast<size_t>(got));
    }
  }

  void Serve(int control) {
    std::string pending;
    bool preliminary = false;
    for (size_t i = 0; i < m_script.replies.size(); ++i) {
      if (i > 0 && !preliminary && !ReadCommand(control, pending)) return;
      std::string reply = m_script.replies[i];
      if (reply.rfind("227", 0) == 0) {
        reply = "227 Entering Passive Mode (127,0,0,1," + std::to_string(m_dataPort >> 8) + "," +
                std::to_string(m_dataPort & 0xFF) + ")\r\n";
      } else if (reply.rfind("229", 0) == 0) {
        reply = "229 Entering Extended Passive Mode (|||" + std::to_string(m_dataPort) + "|)\r\n";
      }
      SendText(control, reply);
      preliminary = reply.size() >= 3 && reply[0] == '1' && reply[1] >= '0' && reply[1] <= '9' && reply[2] >= '0' &&
                    reply[2] <= '9';
      if (reply.rfind("150", 0) == 0 || reply.rfind("125", 0) == 0) {
        const int data = AcceptOne(m_data);
        if (data >= 0) {
          SendText(data, m_script.file);
          close(data);
        }
      }
    }
  }

  FtpScript m_script;
  int m_control = -1;
  int m_data = -1;
  uint16_t m_controlPort = 0;
  uint16_t m_dataPort = 0;
  std::thread m_thread;
};

}  // namespace pomly_fuzz
