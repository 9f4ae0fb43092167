// A no-op component call against a raw socketpair ping-pong of the same frames.
// The call goes proxy, socket, server I/O thread, main thread, stub and back; the ratio of the two times is
// reported.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include <benchmark/benchmark.h>

#include "interfaces/engine_server.h"
#include "platform/com/channel.h"
#include "platform/com/class_objects.h"
#include "platform/com/frame.h"
#include "platform/com/module.h"
#include "platform/com/unix_socket.h"

namespace {

using namespace platform;

// Every method answers S_OK and does nothing.
class NoOpEngine final : public JEXEngineServerDispatch {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    *object = static_cast<IJEXEngineServer*>(this);
    return iid == IID_IJEXEngineServer || iid == IID_IUnknown ? S_OK : E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
#define NOOP_METHOD(dispid, name, help, mark, ...) \
  HRESULT name(COM_FOR_EACH(COM_PARAM_TYPE, __VA_ARGS__)) override { return S_OK; }
  JEX_ENGINE_SERVER_METHODS(NOOP_METHOD)
#undef NOOP_METHOD
};

class Factory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    *object = static_cast<IClassFactory*>(this);
    return iid == IID_IClassFactory || iid == IID_IUnknown ? S_OK : E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT CreateInstance(IUnknown*, REFIID iid, void** object) override { return m_engine.QueryInterface(iid, object); }
  HRESULT LockServer(bool) override { return S_OK; }

 private:
  NoOpEngine m_engine;
};

// A served engine class on a thread of its own, and one client bound to it over its socket.
struct Served {
  Factory factory;
  std::thread server;
  IJEXEngineServer* client = nullptr;

  Served() {
    const std::string root = (std::filesystem::temp_directory_path() /
                              ("pomly-com-bench-" + std::to_string(std::random_device()())))
                                 .string();
    std::filesystem::create_directories(root);
    setenv("POMLY_SYSROOT", root.c_str(), 1);
    CoRegisterInterface(EngineServerInterface());
    std::atomic<bool> registered{false};
    server = std::thread([&] {
      uint32_t cookie = 0;
      ComModule::Instance().SetGraceMs(24u * 3600 * 1000);
      CoRegisterClassObject(CLSID_JEXEngineServer, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
      registered = true;
      ComModule::Instance().Serve();
      CoRevokeClassObject(cookie);
    });
    while (!registered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int fd = -1;
    com_socket::Connect(ClassSocketPath(CLSID_JEXEngineServer), fd);
    std::shared_ptr<ComChannel> channel;
    ComChannel::Open(fd, IID_IJEXEngineServer, channel);
    client = static_cast<IJEXEngineServer*>(static_cast<void*>(EngineServerInterface().makeProxy(channel)));
  }
  ~Served() {
    client->Release();
    ComModule::Instance().Quit();
    server.join();
  }
};

// The frames of one UnlockVarChange call and its reply.
std::vector<uint8_t> CallFrame() {
  const uint8_t body[8] = {0xCF, 0x07, 0, 0, 42, 0, 0, 0};
  std::vector<uint8_t> bytes;
  AppendFrame(bytes, FrameKind::Call, 1, body, sizeof(body));
  return bytes;
}
std::vector<uint8_t> ReplyFrame() {
  const uint8_t body[5] = {0, 0, 0, 0, 1};
  std::vector<uint8_t> bytes;
  AppendFrame(bytes, FrameKind::Reply, 1, body, sizeof(body));
  return bytes;
}

bool ReceiveExactly(int fd, uint8_t* buffer, size_t size) {
  while (size != 0) {
    const int64_t got = com_socket::Receive(fd, buffer, size);
    if (got <= 0) return false;
    buffer += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

void BM_NoOpCallAgainstRawPingPong(benchmark::State& state) {
  static Served served;
  int a = -1, b = -1;
  com_socket::MakeSocketPair(a, b);
  const std::vector<uint8_t> call = CallFrame();
  const std::vector<uint8_t> reply = ReplyFrame();
  std::thread echo([&] {
    std::vector<uint8_t> in(call.size());
    while (ReceiveExactly(b, in.data(), in.size())) com_socket::SendAll(b, reply.data(), reply.size());
  });
  // Short alternating batches, so both sides see the same load on the machine.
  constexpr int kBatches = 20;
  constexpr int kBatch = 100;
  double rawSeconds = 0, callSeconds = 0;
  std::vector<uint8_t> in(reply.size());
  for (auto _ : state) {
    for (int batch = 0; batch < kBatches; ++batch) {
      auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kBatch; ++i) {
        com_socket::SendAll(a, call.data(), call.size());
        ReceiveExactly(a, in.data(), in.size());
      }
      auto middle = std::chrono::steady_clock::now();
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(served.client->UnlockVarChange(42));
      auto end = std::chrono::steady_clock::now();
      rawSeconds += std::chrono::duration<double>(middle - start).count();
      callSeconds += std::chrono::duration<double>(end - middle).count();
    }
  }
  com_socket::Shutdown(a);
  echo.join();
  com_socket::Close(a);
  com_socket::Close(b);
  const double rounds = static_cast<double>(state.iterations()) * kBatches * kBatch;
  state.counters["raw_us"] = rawSeconds / rounds * 1e6;
  state.counters["call_us"] = callSeconds / rounds * 1e6;
  state.counters["ratio"] = callSeconds / rawSeconds;
}
BENCHMARK(BM_NoOpCallAgainstRawPingPong)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
