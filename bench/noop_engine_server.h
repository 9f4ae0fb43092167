// The benchmarks' no-op engine: a component object whose methods all answer S_OK and do nothing, its class
// factory, and the class served on a thread of its own under a fresh machine root with one client bound to it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "bench/machine_root.h"
#include "interfaces/engine_server.h"
#include "platform/com/channel.h"
#include "platform/com/class_objects.h"
#include "platform/com/module.h"
#include "platform/com/unix_socket.h"

namespace bench_support {

// The component layer's names, as the benchmarks that include this use them.
using namespace platform;

// Every method answers S_OK and does nothing.
class NoOpEngine final : public JEXEngineServerDispatch {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    *object = static_cast<IJEXEngineServer*>(this);
    return iid == IID_IJEXEngineServer || iid == IID_IUnknown || iid == IID_IDispatch ? S_OK : E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
#define NOOP_METHOD(dispid, name, help, mark, ...) \
  HRESULT name(COM_FOR_EACH(COM_PARAM_TYPE, __VA_ARGS__)) override { return S_OK; }
  JEX_ENGINE_SERVER_METHODS(NOOP_METHOD)
#undef NOOP_METHOD
};

class NoOpEngineFactory final : public IClassFactory {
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

// The no-op engine class served on a thread of its own, and one client bound to it over its socket.
struct ServedNoOpEngine {
  NoOpEngineFactory factory;
  std::thread server;
  IJEXEngineServer* client = nullptr;

  explicit ServedNoOpEngine(const char* rootPrefix) {
    const std::string root = FreshRoot(rootPrefix);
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
    ComChannel::Open(fd, IID_IJEXEngineServer, 30000, channel);
    client = static_cast<IJEXEngineServer*>(static_cast<void*>(EngineServerInterface().makeProxy(channel)));
  }
  ~ServedNoOpEngine() {
    client->Release();
    ComModule::Instance().Quit();
    server.join();
  }
};

}  // namespace bench_support
