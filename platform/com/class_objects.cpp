// Serving class objects: the lock file and socket of a class, the accept thread and the connections.
#include "platform/com/class_objects.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/com/module.h"
#include "platform/com/server_connection.h"
#include "platform/com/unix_socket.h"
#include "platform/file.h"
#include "platform/platform_log.h"
#include "platform/roots.h"
#include "platform/runtime_folder.h"

namespace platform {

namespace {

struct Registration {
  uint32_t cookie = 0;
  CLSID clsid;
  IClassFactory* factory = nullptr;
  int lockFd = -1;
  int listenFd = -1;
  std::string socketPath;
  std::thread acceptThread;
  std::atomic<bool> closing{false};
  std::mutex mutex;  // guards connections
  // The connections whose closing has not run yet (their sockets are gone as soon as they end); the others are
  // forgotten as connections come and go.
  std::vector<std::shared_ptr<ServerConnection>> connections;
};

// How long the accept thread waits before it tries again after a failed accept (out of descriptors or memory:
// the client waits in the listen backlog meanwhile).
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(50);

std::atomic<uint32_t> g_maxConnections{kDefaultMaxServerConnections};

std::mutex& RegistrationsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::shared_ptr<Registration>>& Registrations() {
  static std::vector<std::shared_ptr<Registration>> list;
  return list;
}

// Lines that report refusals and failures of the accept thread: each is written once until a connection is
// taken on again, so that a flood of connections or a long shortage logs one line, not one per try.
struct AcceptLog {
  bool full = false;
  bool noStart = false;
  bool failing = false;
  std::set<int32_t> fullProcesses;  // processes refused for their share since they last got a connection
  void Once(bool& logged, const std::string& line) {
    if (!logged) PlatformLog(line);
    logged = true;
  }
  void Taken(int32_t process) {
    full = noStart = failing = false;
    fullProcesses.erase(process);
  }
};

// Takes one accepted connection on, or refuses it (closed at once) when the server holds as many as it serves
// or it cannot be started (no thread or descriptor for it).
void TakeConnection(const std::shared_ptr<Registration>& registration, int fd, AcceptLog& log) {
  std::lock_guard<std::mutex> lock(registration->mutex);
  std::erase_if(registration->connections, [](const auto& c) { return c->Finished(); });
  const size_t open = static_cast<size_t>(std::count_if(registration->connections.begin(),
                                                        registration->connections.end(),
                                                        [](const auto& c) { return !c->Closed(); }));
  const uint32_t most = g_maxConnections.load(std::memory_order_relaxed);
  if (open >= most) {
    log.Once(log.full, "component server: " + std::to_string(open) +
                           " connections are open, the most it serves; refusing new ones");
    com_socket::Close(fd);
    return;
  }
  // One process holds no more than its share, so that a client of another process always finds a place.
  const int32_t process = com_socket::PeerProcess(fd);
  const size_t ofProcess = static_cast<size_t>(
      std::count_if(registration->connections.begin(), registration->connections.end(),
                    [&](const auto& c) { return !c->Closed() && c->PeerProcess() == process; }));
  if (ofProcess >= std::min(most, kMaxConnectionsPerProcess)) {
    if (log.fullProcesses.size() >= 1024) log.fullProcesses.clear();  // a line again now and then, no more
    if (log.fullProcesses.insert(process).second) {
      PlatformLog("component server: process " + std::to_string(process) + " holds " + std::to_string(ofProcess) +
                  " connections, the most one process may; refusing new ones of it");
    }
    com_socket::Close(fd);
    return;
  }
  auto connection = std::make_shared<ServerConnection>(fd, registration->factory, ComModule::Instance());
  registration->connections.push_back(connection);
  std::weak_ptr<Registration> owner = registration;
  const bool started = connection->Start([owner] {
    std::shared_ptr<Registration> ended = owner.lock();
    if (!ended) return;
    std::lock_guard<std::mutex> hold(ended->mutex);
    std::erase_if(ended->connections, [](const auto& c) { return c->Finished(); });
  });
  if (!started) {
    registration->connections.pop_back();
    log.Once(log.noStart, "component server: a new connection could not be started (no thread or descriptor); "
                          "refused");
    return;
  }
  log.Taken(process);
}

void AcceptLoop(std::shared_ptr<Registration> registration) {
  AcceptLog log;
  while (!registration->closing.load(std::memory_order_acquire)) {
    int error = 0;
    const int fd = com_socket::Accept(registration->listenFd, &error);
    if (fd < 0) {
      if (registration->closing.load(std::memory_order_acquire)) break;
      // Out of descriptors or memory: the server goes on serving whom it has and tries again shortly.
      log.Once(log.failing, std::string("component server: accepting a connection failed (") +
                                std::strerror(error) + "); trying again");
      std::this_thread::sleep_for(kAcceptRetryPause);
      continue;
    }
    // Only processes of this user may reach the server.
    if (!com_socket::PeerIsSameUser(fd)) {
      com_socket::Close(fd);
      continue;
    }
    TakeConnection(registration, fd, log);
  }
}

HRESULT StartListening(Registration& registration) {
  // A folder another user made or may write to is refused (logged): its owner could hold the class's lock or
  // put a socket of their own in place of ours.
  if (PrivateRuntimeFolder(kComFolderName).empty()) return E_ACCESSDENIED;
  registration.socketPath = ClassSocketPath(registration.clsid);
  bool busy = false;
  registration.lockFd = com_socket::LockFile(registration.socketPath + ".lock", busy);
  if (registration.lockFd < 0) return busy ? CO_E_OBJISREG : E_FAIL;
  // Holding the lock, nobody else may serve the class; a socket still answering belongs to a server of an
  // older kind, one not answering was left by a server that died.
  int probe = -1;
  const com_socket::ConnectResult found = com_socket::Connect(registration.socketPath, probe);
  if (found == com_socket::ConnectResult::Connected) {
    com_socket::Close(probe);
    return CO_E_OBJISREG;
  }
  com_socket::RemoveFile(registration.socketPath);
  registration.listenFd = com_socket::Listen(registration.socketPath);
  return registration.listenFd < 0 ? E_FAIL : S_OK;
}

void CloseRegistration(Registration& registration) {
  if (registration.listenFd >= 0) {
    registration.closing.store(true, std::memory_order_release);
    com_socket::Shutdown(registration.listenFd);
    if (registration.acceptThread.joinable()) registration.acceptThread.join();
    com_socket::RemoveFile(registration.socketPath);
    com_socket::Close(registration.listenFd);
    registration.listenFd = -1;
  }
  std::vector<std::shared_ptr<ServerConnection>> connections;
  {
    std::lock_guard<std::mutex> lock(registration.mutex);
    connections.swap(registration.connections);
  }
  for (const auto& connection : connections) {
    connection->Drop();
    connection->Join();
    connection->ReleaseHeld();
  }
  if (registration.lockFd >= 0) {
    com_socket::Close(registration.lockFd);
    registration.lockFd = -1;
  }
}

}  // namespace

void SetMaxServerConnections(uint32_t count) { g_maxConnections.store(count, std::memory_order_relaxed); }

std::string ComRuntimeFolder() { return RootPath(Root::Runtime) + "/" + kComFolderName; }

std::string ClassSocketPath(REFCLSID clsid) { return ComRuntimeFolder() + "/" + GuidToString(clsid); }

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, uint32_t context, uint32_t flags,
                              uint32_t* cookie) {
  if (classObject == nullptr || cookie == nullptr) return E_INVALIDARG;
  (void)flags;  // every class object here serves many clients, as REGCLS_MULTIPLEUSE
  IClassFactory* factory = nullptr;
  HRESULT hr = classObject->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (!ComModule::Instance().AdoptMainThread()) {
    factory->Release();
    return E_UNEXPECTED;
  }
  auto registration = std::make_shared<Registration>();
  registration->clsid = clsid;
  registration->factory = factory;
  if (context & CLSCTX_LOCAL_SERVER) {
    hr = StartListening(*registration);
    if (FAILED(hr)) {
      CloseRegistration(*registration);
      factory->Release();
      return hr;
    }
    registration->acceptThread = std::thread(AcceptLoop, registration);
  }
  std::lock_guard<std::mutex> lock(RegistrationsMutex());
  static uint32_t nextCookie = 1;
  registration->cookie = nextCookie++;
  *cookie = registration->cookie;
  Registrations().push_back(std::move(registration));
  return S_OK;
}

HRESULT CoRevokeClassObject(uint32_t cookie) {
  std::shared_ptr<Registration> registration;
  {
    std::lock_guard<std::mutex> lock(RegistrationsMutex());
    auto& list = Registrations();
    auto found = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r->cookie == cookie; });
    if (found == list.end()) return CO_E_OBJNOTREG;
    registration = *found;
    list.erase(found);
  }
  CloseRegistration(*registration);
  registration->factory->Release();
  return S_OK;
}

IClassFactory* FindRegisteredClassObject(REFCLSID clsid) {
  std::lock_guard<std::mutex> lock(RegistrationsMutex());
  for (const auto& registration : Registrations()) {
    if (registration->clsid == clsid) {
      registration->factory->AddRef();
      return registration->factory;
    }
  }
  return nullptr;
}

}  // namespace platform
