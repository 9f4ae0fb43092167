// CoCreateInstance and the start of local servers on demand.
// Tried in order: class objects of this process, in-process libraries, local servers.
#include "platform/com/create_instance.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/com/channel.h"
#include "platform/com/class_objects.h"
#include "platform/com/registration.h"
#include "platform/com/unix_socket.h"
#include "platform/platform_log.h"
#include "platform/runtime_folder.h"
#include "platform/shared_library.h"

namespace platform {

namespace {

constexpr uint32_t kConnectPollMs = 5;
// How long the class's socket is still looked at after the started server ended without listening there.
constexpr uint32_t kEndedServerGraceMs = 500;

struct LauncherState {
  std::mutex mutex;
  uint32_t startTimeoutMs = 30000;
  std::vector<ProcessId> started;
  // Libraries stay loaded to the end of the process: objects they made may live anywhere.
  std::map<std::string, std::unique_ptr<SharedLibrary>> libraries;
};

LauncherState& Launcher() {
  static LauncherState* state = new LauncherState();
  return *state;
}

HRESULT CreateFromFactory(IClassFactory* factory, REFIID iid, void** object) {
  const HRESULT hr = factory->CreateInstance(nullptr, iid, object);
  factory->Release();
  return hr;
}

HRESULT CreateInproc(REFCLSID clsid, const std::string& path, REFIID iid, void** object) {
  DllGetClassObjectFn getClassObject = nullptr;
  {
    LauncherState& state = Launcher();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto& library = state.libraries[path];
    if (!library) {
      auto opened = std::make_unique<SharedLibrary>();
      if (!opened->Open(path)) {
        state.libraries.erase(path);
        return CO_E_DLLNOTFOUND;
      }
      library = std::move(opened);
    }
    getClassObject = library->Function<DllGetClassObjectFn>("DllGetClassObject");
  }
  if (getClassObject == nullptr) return CO_E_ERRORINDLL;
  IClassFactory* factory = nullptr;
  const HRESULT hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr) || factory == nullptr) return FAILED(hr) ? hr : CO_E_ERRORINDLL;
  return CreateFromFactory(factory, iid, object);
}

// Waits for started servers that have ended, so none stays a zombie.
void ReapEndedServers(LauncherState& state) {
  std::erase_if(state.started, [](ProcessId pid) {
    int code = 0;
    return WaitProcess(pid, 0, &code) != WaitResult::TimedOut;
  });
}

// Whether the server this process started has ended; one still in the started list is reaped here (its exit
// code given, -1 when another waiter took it).
bool StartedServerEnded(ProcessId pid, int& exitCode) {
  exitCode = -1;
  if (!AwaitProcessEnd(pid, 0)) return false;
  LauncherState& state = Launcher();
  std::lock_guard<std::mutex> lock(state.mutex);
  const auto found = std::find(state.started.begin(), state.started.end(), pid);
  if (found != state.started.end()) {
    state.started.erase(found);
    WaitProcess(pid, 0, &exitCode);
  }
  return true;
}

// Connects to the class's socket (fd set on S_OK), starting the server when nobody listens there and waiting
// for it to listen. A started server that ends before it listens lost the start to another one that serves
// now, or failed: after a short look for the other one the start fails (logged), so a server that cannot run
// costs its client no more than that.
HRESULT ReachServer(const std::string& socketPath, const std::string& serverPath, int& fd) {
  com_socket::ConnectResult result = com_socket::Connect(socketPath, fd);
  if (result == com_socket::ConnectResult::Connected) return S_OK;
  if (result != com_socket::ConnectResult::NobodyListening) return CO_E_SERVER_EXEC_FAILURE;
  LauncherState& state = Launcher();
  uint32_t timeoutMs = 0;
  ProcessId pid = 0;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    ReapEndedServers(state);
    timeoutMs = state.startTimeoutMs;
    // A local server has no console: it keeps what it says in its own log, and the client's error stream (a
    // browser's log pipe, a terminal) may close long before the server ends.
    if (!SpawnProcess(serverPath, {"-Embedding"}, &pid, ChildErrors::Discarded)) {
      PlatformLog("component client: the local server " + serverPath + " could not be started");
      return CO_E_SERVER_EXEC_FAILURE;
    }
    state.started.push_back(pid);
  }
  // Whichever server wins the class's lock serves: ours, or one another client started at the same time.
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool ended = false;
  int exitCode = -1;
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kConnectPollMs));
    result = com_socket::Connect(socketPath, fd);
    if (result == com_socket::ConnectResult::Connected) return S_OK;
    if (result != com_socket::ConnectResult::NobodyListening) return CO_E_SERVER_EXEC_FAILURE;
    if (!ended && StartedServerEnded(pid, exitCode)) {
      ended = true;
      deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(kEndedServerGraceMs));
    }
  }
  if (ended) {
    PlatformLog("component client: the local server " + serverPath + " ended (exit code " +
                std::to_string(exitCode) + ") before it served; nobody serves the class");
  } else {
    PlatformLog("component client: the local server " + serverPath + " did not listen within " +
                std::to_string(timeoutMs) + " ms");
  }
  return CO_E_SERVER_EXEC_FAILURE;
}

HRESULT ConnectLocal(REFCLSID clsid, const std::string& serverPath, REFIID iid, void** object) {
  const InterfaceDesc* desc = FindInterface(iid);
  if (desc == nullptr || desc->makeProxy == nullptr) return E_NOINTERFACE;
  // The runtime folder must be ours alone, or the server there may not be ours.
  if (PrivateRuntimeFolder(kComFolderName).empty()) return E_ACCESSDENIED;
  const std::string socketPath = ClassSocketPath(clsid);
  uint32_t answerTimeoutMs = 0;
  {
    std::lock_guard<std::mutex> lock(Launcher().mutex);
    answerTimeoutMs = Launcher().startTimeoutMs;
  }
  int fd = -1;
  const HRESULT started = ReachServer(socketPath, serverPath, fd);
  if (FAILED(started)) return started;
  if (!com_socket::PeerIsSameUser(fd)) {
    com_socket::Close(fd);
    return E_ACCESSDENIED;
  }
  std::shared_ptr<ComChannel> channel;
  const HRESULT hr = ComChannel::Open(fd, iid, answerTimeoutMs, channel);
  if (FAILED(hr)) return hr;  // the failed channel has closed the socket
  IUnknown* proxy = desc->makeProxy(std::move(channel));
  if (proxy == nullptr) return E_OUTOFMEMORY;
  *object = proxy;
  return S_OK;
}

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

}  // namespace

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  if (context & (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER)) {
    if (IClassFactory* factory = FindRegisteredClassObject(clsid)) return CreateFromFactory(factory, iid, object);
  }
  if (context & CLSCTX_INPROC_SERVER) {
    const std::string library = RegisteredInprocServer(clsid);
    if (IsAbsolute(library)) return CreateInproc(clsid, library, iid, object);
  }
  if (context & CLSCTX_LOCAL_SERVER) {
    const std::string server = RegisteredLocalServer(clsid);
    if (IsAbsolute(server)) return ConnectLocal(clsid, server, iid, object);
  }
  return REGDB_E_CLASSNOTREG;
}

void SetServerStartTimeoutMs(uint32_t ms) {
  std::lock_guard<std::mutex> lock(Launcher().mutex);
  Launcher().startTimeoutMs = ms;
}

std::vector<ProcessId> TakeStartedServers() {
  std::lock_guard<std::mutex> lock(Launcher().mutex);
  std::vector<ProcessId> started;
  started.swap(Launcher().started);
  return started;
}

}  // namespace platform

