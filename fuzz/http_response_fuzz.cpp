// Fuzz target: the HTTP download's answer parsing, fed by a loopback peer that answers every request with the
// input and closes.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <boost/system/system_error.hpp>

#include "fuzz/fuzz_support.h"
#include "net/http_loader.h"
#include "tests/net/http_test_server.h"

namespace {

std::mutex g_answerLock;
std::string g_answer;

pomly_test::LoopbackHttpServer& Peer() {
  static auto* peer = new pomly_test::LoopbackHttpServer(
      [](const std::string&) {
        pomly_test::HttpReply reply;
        std::lock_guard<std::mutex> lock(g_answerLock);
        reply.bytes = g_answer;
        return reply;
      },
      std::chrono::hours(24 * 365));
  return *peer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  static JEX_SocketManager* sockets = [] {
    auto* made = new JEX_SocketManager();
    made->SetTimeoutMs(2000);
    return made;
  }();
  (void)sockets;
  {
    std::lock_guard<std::mutex> lock(g_answerLock);
    g_answer.assign(reinterpret_cast<const char*>(data), size);
  }
  pomly_test::LoopbackHttpServer& peer = Peer();
  HttpLoader loader;
  try {
    loader.Download("dir/scene file.jex?idx=$1$2$", pomly_fuzz::DataFile("download.jex"), "127.0.0.1",
                    std::to_string(peer.Port()));
  } catch (const boost::system::system_error&) {
  }
  return 0;
}
