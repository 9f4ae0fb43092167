// CoCreateInstance and the start of local servers on demand.
// Tried in order: class objects of this process, in-process libraries, local servers.
#include "platform/com/create_instance.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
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
// How often a create whose connection the server dropped unanswered is made in all, and the pause between.
constexpr uint32_t kCreateAttempts = 5;
constexpr uint32_t kRetryPauseMs = 50;
// How long a server that dropped a new connection unanswered, but still listens, is given to show it is ending.
constexpr uint32_t kEndingServerWaitMs = 250;

uint32_t MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left <= 0 ? 0 : static_cast<uint32_t>(left);
}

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

// What a connect that neither reached a server nor found nobody there says: the listener took no connection
// within the wait, or this process could not try (its own shortage, which says nothing about the server).
HRESULT ConnectFailure(com_socket::ConnectResult result, int error, const std::string& socketPath) {
  if (result == com_socket::ConnectResult::TimedOut) return RPC_E_TIMEOUT;
  PlatformLog("component client: cannot connect to " + socketPath + ": " + std::strerror(error));
  if (error == EMFILE || error == ENFILE) return E_TOO_MANY_OPEN_FILES;
  if (error == ENOMEM || error == ENOBUFS) return E_OUTOFMEMORY;
  return E_FAIL;
}

// Connects to the class's socket (fd set on S_OK), starting the server when nobody listens there and waiting
// for it to listen. A started server that ends before it listens lost the start to another one that serves
// now, or failed: after a short look for the other one the start fails (logged), so a server that cannot run
// costs its client no more than that. A listener whose backlog stays full for the deadline gives RPC_E_TIMEOUT;
// the deadline of a server started here begins again once it listens.
HRESULT ReachServer(const std::string& socketPath, const std::string& serverPath, uint32_t answerMs,
                    std::chrono::steady_clock::time_point& deadlineOut, int& fd) {
  using Clock = std::chrono::steady_clock;
  int error = 0;
  deadlineOut = Clock::now() + std::chrono::milliseconds(answerMs);
  com_socket::ConnectResult result = com_socket::Connect(socketPath, fd, answerMs, &error);
  if (result == com_socket::ConnectResult::Connected) return S_OK;
  if (result != com_socket::ConnectResult::NobodyListening) return ConnectFailure(result, error, socketPath);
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
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool ended = false;
  int exitCode = -1;
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kConnectPollMs));
    result = com_socket::Connect(socketPath, fd, answerMs, &error);
    if (result == com_socket::ConnectResult::Connected) {
      deadlineOut = Clock::now() + std::chrono::milliseconds(answerMs);
      return S_OK;
    }
    if (result != com_socket::ConnectResult::NobodyListening) return ConnectFailure(result, error, socketPath);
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

// After a new connection ended unanswered: true when the server that had taken it is ending or gone (its
// process ended, or nobody or another process listens on the class's socket now), so that a new try reaches
// the server that takes its place. False when the server lives on and listens: it dropped the connection on
// purpose (it holds as many as it takes), and asking again would only be refused again.
bool ServerWentAway(const std::string& socketPath, ProcessId server) {
  if (server <= 0) return false;
  if (AwaitProcessEnd(server, 0)) return true;
  int probe = -1;
  const com_socket::ConnectResult result = com_socket::Connect(socketPath, probe, kEndingServerWaitMs);
  if (result == com_socket::ConnectResult::NobodyListening) return true;
  if (result != com_socket::ConnectResult::Connected) return false;
  const ProcessId listener = com_socket::PeerProcess(probe);
  com_socket::Close(probe);
  if (listener != server) return true;
  // A server killed a moment ago may still answer while its descriptors are closed one by one.
  return AwaitProcessEnd(server, kEndingServerWaitMs);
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
  // A server that is being killed (or ends by itself) may still take the connection and then drop it
  // unanswered: the create is made again, against the server that takes its place, started anew when nobody
  // serves. A server's answer, even a refusal, is final.
  std::shared_ptr<ComChannel> channel;
  for (uint32_t attempt = 1;; ++attempt) {
    int fd = -1;
    std::chrono::steady_clock::time_point deadline;
    HRESULT hr = ReachServer(socketPath, serverPath, answerTimeoutMs, deadline, fd);
    if (FAILED(hr)) {
      // A start that fails on a retry may have lost to the ending server, which held the class a moment longer.
      if (attempt == 1 || attempt == kCreateAttempts || hr != CO_E_SERVER_EXEC_FAILURE) return hr;
      std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
      continue;
    }
    if (!com_socket::PeerIsSameUser(fd)) {
      com_socket::Close(fd);
      return E_ACCESSDENIED;
    }
    const ProcessId server = com_socket::PeerProcess(fd);
    // The connect and the Create's answer share one bound.
    hr = ComChannel::Open(fd, iid, MillisecondsUntil(deadline), channel);  // a failed channel has closed the socket
    if (SUCCEEDED(hr)) break;
    if (hr != RPC_E_DISCONNECTED || attempt == kCreateAttempts || !ServerWentAway(socketPath, server)) return hr;
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
  }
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

ServerAnswer AskLocalServer(REFCLSID clsid, uint32_t timeoutMs, ProcessId* listener) {
  if (listener != nullptr) *listener = 0;
  // A runtime folder that is refused or cannot be made here tells nothing about a server.
  if (PrivateRuntimeFolder(kComFolderName).empty()) return ServerAnswer::CannotAsk;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int fd = -1;
  switch (com_socket::Connect(ClassSocketPath(clsid), fd, timeoutMs)) {
    case com_socket::ConnectResult::Connected: break;
    case com_socket::ConnectResult::NobodyListening: return ServerAnswer::NobodyServes;
    case com_socket::ConnectResult::TimedOut: return ServerAnswer::Silent;
    case com_socket::ConnectResult::Failed: return ServerAnswer::CannotAsk;
  }
  int32_t peer = 0;
  if (!com_socket::PeerIsSameUser(fd, &peer)) {
    com_socket::Close(fd);
    return ServerAnswer::NobodyServes;
  }
  if (listener != nullptr) *listener = peer;
  std::shared_ptr<ComChannel> channel;
  // The connect and the answer share the bound; a failed channel has closed the socket.
  const HRESULT hr = ComChannel::Open(fd, GUID_NULL, MillisecondsUntil(deadline), channel);
  if (channel) channel->Close();
  return hr == RPC_E_TIMEOUT || hr == RPC_E_DISCONNECTED || hr == RPC_E_INVALID_DATA ? ServerAnswer::Silent
                                                                                      : ServerAnswer::Answers;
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

