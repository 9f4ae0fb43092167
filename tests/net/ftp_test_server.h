// An FTP server on 127.0.0.1 for tests: Debian's pyftpdlib, run from a script the test writes, killed at the end.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace pomly_test {

// Serves the folder root to one user with read rights. Two test hooks sit beside the files:
//   <file>.announce  holds the size that SIZE answers for <file>, so that a file can be shorter or longer than
//                    announced;
//   login.delay      holds seconds that the server waits before it answers the password.
// The server ends by itself after its lifetime, and is killed when the object goes.
class FtpTestServer {
 public:
  FtpTestServer(const std::string& root, const std::string& user, const std::string& password,
                int lifetimeSeconds = 120) {
    const std::string script = m_dir.File("ftp_server.py");
    const std::string portFile = m_dir.File("port");
    if (!WriteFileBytes(script, kScript)) throw std::runtime_error("cannot write the FTP server script");
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::vector<std::string> args = {python, script, root, user, password, std::to_string(lifetimeSeconds), portFile};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&m_pid, python.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + python);
    }
    // The script writes the port through a rename, so a port file that exists is whole.
    for (int i = 0; i < 750 && m_port == 0; ++i) {
      const std::string text = ReadFileBytes(portFile);
      if (!text.empty()) m_port = static_cast<uint16_t>(std::stoi(text));
      int status = 0;
      if (m_port == 0 && waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        throw std::runtime_error("the FTP server ended at start (is python3-pyftpdlib installed?)");
      }
      if (m_port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (m_port == 0) {
      Stop();
      throw std::runtime_error("the FTP server gave no port");
    }
  }

  ~FtpTestServer() { Stop(); }
  FtpTestServer(const FtpTestServer&) = delete;
  FtpTestServer& operator=(const FtpTestServer&) = delete;

  uint16_t Port() const { return m_port; }

 private:
  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

  static constexpr const char* kScript = R"PY(
import logging, os, sys, threading, time
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, user, password, lifetime, port_file = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), sys.argv[5]
logging.basicConfig(level=logging.CRITICAL)
logging.getLogger("pyftpdlib").setLevel(logging.CRITICAL)

class Handler(FTPHandler):
    def ftp_SIZE(self, path):
        announce = path + ".announce"
        if os.path.isfile(announce):
            with open(announce) as f:
                self.respond("213 " + f.read().strip())
            return
        return FTPHandler.ftp_SIZE(self, path)

    def ftp_PASS(self, line):
        delay = os.path.join(root, "login.delay")
        if os.path.isfile(delay):
            with open(delay) as f:
                time.sleep(float(f.read()))
        return FTPHandler.ftp_PASS(self, line)

authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elr")
Handler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), Handler)
threading.Timer(lifetime, lambda: os._exit(0)).start()
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.socket.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever(timeout=0.2)
)PY";

  TempDir m_dir;
  pid_t m_pid = -1;
  uint16_t m_port = 0;
};

}  // namespace pomly_test
