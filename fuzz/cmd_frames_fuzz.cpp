// Fuzz target: what a command server sends, as a greeting and then as frames cut into reads (the first byte picks
// the read size), handed to the command-server client's frame cutting.
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "net/cmd_client.h"

namespace {

// Counts what reaches the engine and touches every byte of it, so that a line pointing outside its frame shows.
class CountingObserver : public ICmdObserver {
 public:
  void OnServerCommand(const char* station, const char* line) override {
    lines += std::string_view(station).size() + std::string_view(line).size();
  }
  void OnRegisterChannelResult(const char*, const char*, const char*, bool) override {}
  void OnConnected(const char*, const char*, const char*) override {}
  void OnDisconnected(const char*) override {}
  void OnStationId(uint32_t) override {}
  size_t lines = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  if (size == 0) return 0;
  const size_t piece = static_cast<size_t>(data[0]) * 16 + 1;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string session;
  std::string user;
  ParseGreeting(input.substr(0, JEX_SocketManager::kGreetingLimit), session, user);

  CountingObserver observer;
  CmdClient client;
  client.SetObserver(&observer);
  for (size_t at = 0; at < input.size(); at += piece) client.DispatchFrames(input.substr(at, piece));
  return 0;
}
