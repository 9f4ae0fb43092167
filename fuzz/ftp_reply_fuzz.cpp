// Fuzz target: an FTP server's control replies and file bytes, as the download of one file reads them. The input's
// lines up to the first empty one are the replies, in order, one per command (the greeting first; a line ending
// in '\' goes on in the next line of the same reply); the rest is the file. A 227 or 229 reply is rewritten to
// point at the peer's data socket, and a 125 or 150 reply sends the file there.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/scripted_ftp_peer.h"
#include "platform/ftp_client.h"

namespace {

constexpr int kWaitMs = 1000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  pomly_fuzz::ScriptedFtpPeer peer(
      pomly_fuzz::FtpScriptOf(std::string_view(reinterpret_cast<const char*>(data), size)));
  if (!peer.Listening()) return 0;

  platform::FtpTransfer transfer;
  if (transfer.Open()) {
    platform::FtpTimeouts timeouts;
    timeouts.connectMs = timeouts.controlReceiveMs = timeouts.controlSendMs = kWaitMs;
    timeouts.fromCacheMs = timeouts.dataSendMs = timeouts.dataReceiveMs = timeouts.listenMs = kWaitMs;
    transfer.SetTimeouts(timeouts);
    platform::FtpRequest request;
    request.host = "127.0.0.1";
    request.port = peer.Port();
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
  peer.Finish();
  return 0;
}
