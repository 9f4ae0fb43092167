// SetViewportLeft round trips through the engine program, started by its ProgID, against the same call to a
// component object whose methods do nothing, served in this process over the same component layer.
// Alternating batches of both; the ratio of the two times is reported.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "interfaces/engine_server.h"
#include "platform/com/channel.h"
#include "platform/com/class_objects.h"
#include "platform/com/create_instance.h"
#include "platform/com/module.h"
#include "platform/com/registration.h"
#include "platform/com/unix_socket.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "platform/window.h"

namespace {

using namespace platform;

std::string FreshRoot(const char* name) {
  const std::string root =
      (std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(std::random_device()()))).string();
  std::filesystem::create_directories(root);
  return root;
}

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
    const std::string root = FreshRoot("pomly-engine-call-noop-");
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

// The engine program under a machine root of its own, bound by its ProgID, with one window of this process
// registered and one viewport in it.
struct Program {
  IJEXEngineServer* engine = nullptr;
  HWND window = 0;

  Program() {
    setenv("POMLY_SYSROOT", FreshRoot("pomly-engine-call-").c_str(), 1);
    // No sound device is needed for viewport calls.
    setenv("ALSOFT_DRIVERS", "null", 1);
    const std::string pomly = std::filesystem::path(ProgramPath()).parent_path().string() + "/../bin/Pomly";
    ProcessId pid = 0;
    int code = -1;
    if (!SpawnProcess(pomly, {"/RegServer"}, &pid) || WaitProcess(pid, 30000, &code) != WaitResult::Exited ||
        code != 0) {
      return;
    }
    CoRegisterInterface(EngineServerInterface());
    SetServerStartTimeoutMs(30000);
    CLSID clsid;
    if (CLSIDFromProgID(u"JEXEngineServer.JEXEngineServer", &clsid) != S_OK ||
        CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IJEXEngineServer,
                         reinterpret_cast<void**>(&engine)) != S_OK) {
      engine = nullptr;
      return;
    }
    WNDCLASSEX windowClass;
    windowClass.lpfnWndProc = DefWindowProc;
    windowClass.lpszClassName = "EngineCallBench";
    RegisterClassEx(windowClass);
    window = CreateWindowEx(0, "EngineCallBench", "", WS_VISIBLE, 0, 0, 320, 180, 0);
    if (engine->RegisterWindow(window, 320, 180, 0) != S_OK || engine->CreateViewport(window, 1) != S_OK) {
      engine->Release();
      engine = nullptr;
    }
  }
  ~Program() {
    if (engine != nullptr) {
      engine->UnregisterWindow(window);
      engine->Release();
    }
    for (ProcessId pid : TakeStartedServers()) {
      int code = 0;
      if (WaitProcess(pid, 20000, &code) != WaitResult::Exited) {
        KillProcess(pid);
        WaitProcess(pid, 10000, &code);
      }
    }
  }
};

void BM_SetViewportLeftAgainstNoOpCall(benchmark::State& state) {
  // The program is bound first: once this process serves the class itself, a bind by ProgID would reach that
  // object in-process. The no-op object then serves under a root of its own.
  static Program program;
  static Served served;
  if (program.engine == nullptr) {
    state.SkipWithError("the engine program could not be started");
    return;
  }
  constexpr int kBatches = 20;
  constexpr int kBatch = 50;
  double noOpSeconds = 0, engineSeconds = 0;
  uint32_t left = 0;
  for (auto _ : state) {
    for (int batch = 0; batch < kBatches; ++batch) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(served.client->SetViewportLeft(1, 0, i));
      const auto middle = std::chrono::steady_clock::now();
      for (int i = 0; i < kBatch; ++i) {
        benchmark::DoNotOptimize(program.engine->SetViewportLeft(program.window, 0, left));
        left = (left + 1) % 100;
      }
      const auto end = std::chrono::steady_clock::now();
      noOpSeconds += std::chrono::duration<double>(middle - start).count();
      engineSeconds += std::chrono::duration<double>(end - middle).count();
    }
  }
  const double rounds = static_cast<double>(state.iterations()) * kBatches * kBatch;
  state.counters["noop_us"] = noOpSeconds / rounds * 1e6;
  state.counters["engine_us"] = engineSeconds / rounds * 1e6;
  state.counters["engine_calls_per_s"] = rounds / engineSeconds;
  state.counters["ratio"] = engineSeconds / noOpSeconds;
}
BENCHMARK(BM_SetViewportLeftAgainstNoOpCall)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
