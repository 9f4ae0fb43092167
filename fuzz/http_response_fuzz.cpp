// Fuzz target: the HTTP download's answer parsing, fed by a loopback peer that answers every request with the
// input and closes.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <boost/system/system_error.hpp>

#include "fuzz/answering_http_peer.h"
#include "fuzz/fuzz_support.h"
#include "net/http_loader.h"

namespace {

pomly_fuzz::AnsweringHttpPeer& Peer() { return pomly_fuzz::AnsweringHttpPeer::Instance(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  pomly_fuzz::KeepSocketManager();
  Peer().SetAnswer(std::string(reinterpret_cast<const char*>(data), size));
  pomly_fuzz::AnsweringHttpPeer& peer = Peer();
  HttpLoader loader;
  try {
    loader.Download("dir/scene file.jex?idx=$1$2$", pomly_fuzz::DataFile("download.jex"), "127.0.0.1",
                    std::to_string(peer.Port()));
  } catch (const boost::system::system_error&) {
  }
  return 0;
}
