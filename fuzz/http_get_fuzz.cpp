// Fuzz target: an update server's answer (status line, headers, body) to the updater's GET, sent by a loopback
// peer that answers every request with the input and closes; the body is read to its end in small blocks.
#include <chrono>
#include <mutex>
#include <string>

#include "fuzz/answering_http_peer.h"
#include "fuzz/fuzz_support.h"
#include "platform/http_get.h"

namespace {

pomly_fuzz::AnsweringHttpPeer& Peer() { return pomly_fuzz::AnsweringHttpPeer::Instance(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  Peer().SetAnswer(std::string(reinterpret_cast<const char*>(data), size));
  // As the updater asks: the URL in the form a browser sends.
  bool ok = false;
  const std::string url = platform::CanonicalizeHttpUrl(
      "http://127.0.0.1:" + std::to_string(Peer().Port()) + "/pomly/install list.txt", &ok);
  platform::HttpSession session;
  platform::HttpTimeouts timeouts;
  timeouts.connectMs = 1000;
  timeouts.receiveMs = 1000;
  timeouts.sendMs = 1000;
  if (!session.Open("Pomly fuzz", timeouts)) return 0;
  if (session.Start(url) == 0) return 0;
  char block[1024];
  while (session.Read(block, sizeof block) > 0) {
  }
  session.EndRequest();
  return 0;
}
