// The local server program of the engine's class with the recording fake behind it.
// "/RegServer" writes its class registration; "-Embedding" (or nothing) serves. POMLY_COM_JOURNAL names the
// journal file (the platform layer's log lines go there too, as "log <line>"), POMLY_COM_GRACE_MS shortens the
// grace period once the first client was served, POMLY_COM_MAX_CONNECTIONS lowers the connection bound, and while
// the file POMLY_COM_NO_THREADS names exists no connection thread can be made.
#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/com/class_objects.h"
#include "platform/com/server_connection.h"
#include "platform/com/module.h"
#include "platform/file.h"
#include "platform/message_queue.h"
#include "platform/platform_log.h"
#include "platform/process_info.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "tests/com_fake/fake_engine_server.h"

namespace {

// How long a started server waits for its first client: as long as the tests' clients wait for a server they
// started to serve, so that a client slow to come on a busy machine still finds it.
constexpr uint32_t kFirstClientGraceMs = 20000;

// One object for every client, as the engine's class factory does. The first creation sets the grace the test
// asked for (0: none asked), which so only counts once a client has come.
class SingletonFactory final : public platform::IClassFactory {
 public:
  SingletonFactory(FakeEngineServer* object, uint32_t graceMs) : m_object(object), m_graceMs(graceMs) {}
  platform::HRESULT QueryInterface(platform::REFIID iid, void** object) override {
    if (iid == platform::IID_IUnknown || iid == platform::IID_IClassFactory) {
      *object = static_cast<platform::IClassFactory*>(this);
      AddRef();
      return platform::S_OK;
    }
    *object = nullptr;
    return platform::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  platform::HRESULT CreateInstance(platform::IUnknown* outer, platform::REFIID iid, void** object) override {
    if (outer != nullptr) return platform::CLASS_E_NOAGGREGATION;
    if (m_graceMs != 0) platform::ComModule::Instance().SetGraceMs(std::exchange(m_graceMs, 0));
    return m_object->QueryInterface(iid, object);
  }
  platform::HRESULT LockServer(bool) override { return platform::S_OK; }

 private:
  FakeEngineServer* m_object;
  uint32_t m_graceMs;  // main thread only
};

FakeEngineServer* g_object = nullptr;

platform::LRESULT InputSinkProcedure(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                     platform::LPARAM lParam) {
  if (g_object != nullptr && message >= platform::WM_MOUSEMOVE && message <= platform::WM_MBUTTONDBLCLK) {
    g_object->Journal("took " + std::to_string(message) + " " + std::to_string(wParam));
  }
  return platform::DefWindowProc(hwnd, message, wParam, lParam);
}

void JournalLog(const std::string& line) {
  if (g_object != nullptr) g_object->Journal("log " + line);
}

// The thread layer's double: connection threads cannot be made while the file is there.
bool ConnectionThreadGate(const std::string& name) {
  const char* path = std::getenv("POMLY_COM_NO_THREADS");
  return name != "ComConnection" || path == nullptr || !platform::FileExists(path);
}

bool IsWord(const char* arg, const char* word) {
  if (arg[0] != '-' && arg[0] != '/') return false;
  const std::string given(arg + 1);
  const std::string wanted(word);
  if (given.size() != wanted.size()) return false;
  for (size_t i = 0; i < given.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(given[i])) != std::tolower(static_cast<unsigned char>(wanted[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  platform::CoRegisterInterface(EngineServerInterface());
  for (int i = 1; i < argc; ++i) {
    if (IsWord(argv[i], "RegServer")) {
      return platform::RegisterComClass(EngineServerRegistration(platform::ProgramPath())) ? 0 : 1;
    }
    if (IsWord(argv[i], "UnregServer")) {
      return platform::UnregisterComClass(EngineServerRegistration(platform::ProgramPath())) ? 0 : 1;
    }
  }
  const char* journal = std::getenv("POMLY_COM_JOURNAL");
  const char* grace = std::getenv("POMLY_COM_GRACE_MS");
  platform::ComModule& module = platform::ComModule::Instance();
  const uint32_t graceMs = grace != nullptr ? static_cast<uint32_t>(std::strtoul(grace, nullptr, 10)) : 0;
  if (graceMs != 0) module.SetGraceMs(kFirstClientGraceMs);

  auto* object = new FakeEngineServer(journal != nullptr ? journal : "");
  object->SetMainThread(platform::GetCurrentThreadId());
  g_object = object;
  platform::WNDCLASSEX sinkClass{};
  sinkClass.lpszClassName = "FakeInputSink";
  sinkClass.lpfnWndProc = InputSinkProcedure;
  platform::RegisterClassEx(sinkClass);
  object->SetInputSink(platform::CreateWindowEx(0, "FakeInputSink", "", 0, 0, 0, 10, 10, 0));
  platform::SetPlatformLogSink(&JournalLog);
  platform::SetThreadStartGate(&ConnectionThreadGate);
  if (const char* most = std::getenv("POMLY_COM_MAX_CONNECTIONS")) {
    platform::SetMaxServerConnections(static_cast<uint32_t>(std::strtoul(most, nullptr, 10)));
  }
  if (const char* most = std::getenv("POMLY_COM_MAX_BINDINGS")) {
    platform::SetMaxBindings(static_cast<uint32_t>(std::strtoul(most, nullptr, 10)));
  }
  // "timeout,per MiB" in milliseconds.
  if (const char* times = std::getenv("POMLY_COM_FRAME_TIMES")) {
    char* rest = nullptr;
    const auto timeout = static_cast<uint32_t>(std::strtoul(times, &rest, 10));
    const auto perMiB = static_cast<uint32_t>(std::strtoul(*rest == ',' ? rest + 1 : rest, nullptr, 10));
    platform::SetFrameTimes(timeout, perMiB);
  }
  SingletonFactory factory(object, graceMs);
  uint32_t cookie = 0;
  const platform::HRESULT hr = platform::CoRegisterClassObject(
      CLSID_JEXEngineServer, &factory, platform::CLSCTX_LOCAL_SERVER, platform::REGCLS_MULTIPLEUSE, &cookie);
  if (hr == platform::CO_E_OBJISREG) {
    object->Journal("lost");  // another server holds the class; it serves our client too
    platform::SetPlatformLogSink(nullptr);
    object->Release();
    return 0;
  }
  if (platform::FAILED(hr)) return 2;
  module.SetClosingCallback([object](const std::vector<uint32_t>& handles) {
    std::string line = "closed";
    for (uint32_t handle : handles) line.append(" ").append(std::to_string(handle));
    object->Journal(line);
  });
  object->Journal("serving");
  module.Serve();
  platform::CoRevokeClassObject(cookie);
  platform::SetPlatformLogSink(nullptr);
  object->Journal("exit");
  object->Release();
  return 0;
}
