// Fuzz target: an FTP server's control replies and file bytes, as the download of one file reads them. The input's
// lines up to the first empty one are the replies, in order, one per command (the greeting first; a line ending
// in '\' goes on in the next line of the same reply); the rest is the file. A 227 or 229 reply is rewritten to
// point at the peer's data socket, and a 125 or 150 reply sends the file there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/ftp_client.h"

namespace {

constexpr int kWaitMs = 1000;

int Listener(uint16_t& port) {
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

// Accepts one connection within the wait; -1 when none came.
int AcceptOne(int listener) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, kWaitMs) != 1) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

void SendText(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    text.remove_prefix(static_cast<size_t>(sent));
  }
}

// Reads one command line; false when the client went or stayed silent.
bool ReadCommand(int fd, std::string& pending, std::string& command) {
  for (;;) {
    const size_t end = pending.find('\n');
    if (end != std::string::npos) {
      command = pending.substr(0, end);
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

struct Script {
  std::vector<std::string> replies;
  std::string file;
};

Script ScriptOf(std::string_view input) {
  Script script;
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

void Serve(int control, int dataListener, uint16_t dataPort, const Script& script) {
  std::string pending;
  std::string command;
  for (size_t i = 0; i < script.replies.size(); ++i) {
    if (i > 0 && !ReadCommand(control, pending, command)) return;
    std::string reply = script.replies[i];
    if (reply.rfind("227", 0) == 0) {
      reply = "227 Entering Passive Mode (127,0,0,1," + std::to_string(dataPort >> 8) + "," +
              std::to_string(dataPort & 0xFF) + ")\r\n";
    } else if (reply.rfind("229", 0) == 0) {
      reply = "229 Entering Extended Passive Mode (|||" + std::to_string(dataPort) + "|)\r\n";
    }
    SendText(control, reply);
    if (reply.rfind("150", 0) == 0 || reply.rfind("125", 0) == 0) {
      const int data = AcceptOne(dataListener);
      if (data >= 0) {
        SendText(data, script.file);
        close(data);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  uint16_t controlPort = 0;
  uint16_t dataPort = 0;
  const int controlListener = Listener(controlPort);
  const int dataListener = Listener(dataPort);
  if (controlListener < 0 || dataListener < 0) {
    if (controlListener >= 0) close(controlListener);
    if (dataListener >= 0) close(dataListener);
    return 0;
  }
  const Script script = ScriptOf(std::string_view(reinterpret_cast<const char*>(data), size));
  std::thread peer([&] {
    const int control = AcceptOne(controlListener);
    if (control < 0) return;
    Serve(control, dataListener, dataPort, script);
    close(control);
  });

  platform::FtpTransfer transfer;
  if (transfer.Open()) {
    platform::FtpTimeouts timeouts;
    timeouts.connectMs = timeouts.controlReceiveMs = timeouts.controlSendMs = kWaitMs;
    timeouts.fromCacheMs = timeouts.dataSendMs = timeouts.dataReceiveMs = timeouts.listenMs = kWaitMs;
    transfer.SetTimeouts(timeouts);
    platform::FtpRequest request;
    request.host = "127.0.0.1";
    request.port = controlPort;
    request.user = "pomly";
    request.password = "secret";
    request.path = "scenes/intro scene.jex";
    size_t received = 0;
    transfer.Retrieve(
        request, nullptr, [](int64_t) { return true; },
        [&received](const uint8_t*, size_t block) {
          received += block;
          return true;
        });
  }
  peer.join();
  close(controlListener);
  close(dataListener);
  return 0;
}
