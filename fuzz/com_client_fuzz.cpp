// Fuzz target: what a local server sends the client end of a component connection: the answer to the create
// frame, then replies and posts, read while the engine's proxy makes four calls (a window bound, a number and a
// text read back, the window unbound). The peer sends the input and then stops sending, so every wait ends.
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "fuzz/fuzz_support.h"
#include "interfaces/engine_server.h"
#include "platform/bstr.h"
#include "platform/com/channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  const int peer = ends[1];
  std::thread server([peer, data, size] {
    for (size_t at = 0; at < size;) {
      const ssize_t sent = send(peer, data + at, size - at, MSG_NOSIGNAL);
      if (sent <= 0) break;
      at += static_cast<size_t>(sent);
    }
    shutdown(peer, SHUT_WR);
  });

  const platform::InterfaceDesc& desc = EngineServerInterface();
  std::shared_ptr<platform::ComChannel> channel;
  if (platform::ComChannel::Open(ends[0], desc.iid, 10000, channel) == platform::S_OK) {
    platform::IUnknown* unknown = desc.makeProxy(channel);
    IJEXEngineServer* engine = nullptr;
    if (unknown != nullptr &&
        unknown->QueryInterface(IID_IJEXEngineServer, reinterpret_cast<void**>(&engine)) == platform::S_OK) {
      engine->RegisterWindow(7, 64, 48, 1);
      uint32_t station = 0;
      platform::BSTR url = platform::SysAllocString(u"http://127.0.0.1/");
      engine->Login(7, url, &station);
      platform::SysFreeString(url);
      platform::BSTR key = platform::SysAllocString(u"name");
      platform::BSTR value = nullptr;
      engine->GetUserProfile(station, key, &value);
      platform::SysFreeString(key);
      platform::SysFreeString(value);
      engine->UnregisterWindow(7);
      engine->Release();
    }
    if (unknown != nullptr) unknown->Release();
    channel.reset();
  }
  server.join();
  close(peer);
  return 0;
}
