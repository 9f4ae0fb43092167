// Serving class objects: the lock file and socket of a class, the accept thread and the connections.
#include "platform/com/class_objects.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/com/module.h"
#include "platform/com/server_connection.h"
#include "platform/process.h"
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

// Lines that report refusals, evictions and failures of the accept thread: each is written once until a
// connection is taken on again (for the bound: until a quarter of it is free again), so that a flood of
// connections or a long shortage logs one line, not one per try.
struct AcceptLog {
  bool full = false;
  bool evicting = false;
  bool noStart = false;
  bool failing = false;
  bool noDescriptors = false;
  void Once(bool& logged, const std::string& line) {
    if (!logged) PlatformLog(line);
    logged = true;
  }
  void Taken(bool roomAgain) {
    noStart = failing = noDescriptors = false;
    if (roomAgain) full = evicting = false;
  }
};

// The connections served at once, `open` of them open now: the bound set, or fewer when the descriptors left
// (beside what the connections and their windows take) leave room for fewer.
size_t ConnectionBound(size_t open) {
  const uint64_t most = g_maxConnections.load(std::memory_order_relaxed);
  const uint64_t room = DescriptorRoom();
  const uint64_t taken = DescriptorsTaken();
  const uint64_t more = room > taken ? (room - taken) / kDescriptorsPerNewConnection : 0;
  return static_cast<size_t>(std::max<uint64_t>(std::min(most, open + more), 1));
}

// What connections are counted against when the server is full: the process that made them, or, for every
// connection whose maker has ended since (it may have handed the socket on to another process), one holder for all
// of them, so that connections made by processes that went count together and not as a process each.
constexpr int32_t kEndedProcesses = -1;

class Holders {
 public:
  int32_t Of(ServerConnection& connection) {
    const int32_t process = connection.PeerProcess();
    if (process <= 0) return process;
    if (connection.MakerEnded()) return kEndedProcesses;
    const int32_t holder = Of(process);
    if (holder == kEndedProcesses) connection.SetMakerEnded();
    return holder;
  }
  int32_t Of(int32_t process) {
    if (process <= 0) return process;
    const auto [found, fresh] = m_ended.try_emplace(process, false);
    if (fresh) found->second = ProcessEnded(process);
    return found->second ? kEndedProcesses : process;
  }

 private:
  // Gone, or ended and not yet reaped by its parent; a process whose state cannot be read is taken for alive.
  static bool ProcessEnded(int32_t process) {
    if (kill(process, 0) != 0 && errno == ESRCH) return true;
    const std::string state = ProcessStatField(process, 3);
    return state == "Z" || state == "X";
  }

  std::map<int32_t, bool> m_ended;
};

// When the server is full: gives up a connection for a new one of the given process. The holder of the most
// connections (see Holders), and of more than the newcomer's, gives up its newest connection that may be given
// up (its Create answered, no call in flight, no window bound through it), which is told why. False when there is
// none: the newcomer's holder holds the most, or no connection of the bigger ones may be given up. A connection
// whose Create is still to come or to be answered (a client asking whether the server lives, say) is never given
// up.
bool GiveUpConnectionFor(const std::vector<std::shared_ptr<ServerConnection>>& open, int32_t newcomer) {
  Holders holders;
  std::map<int32_t, size_t> held;
  for (const auto& c : open) ++held[holders.Of(*c)];
  const int32_t newcomerHolder = holders.Of(newcomer);
  const size_t newcomerHolds = held[newcomerHolder];
  std::vector<std::pair<size_t, int32_t>> bigger;
  for (const auto& [holder, count] : held) {
    if (holder != newcomerHolder && count > newcomerHolds) bigger.emplace_back(count, holder);
  }
  std::sort(bigger.begin(), bigger.end(), std::greater<>());
  for (const auto& [count, holder] : bigger) {
    std::vector<std::shared_ptr<ServerConnection>> own;
    for (const auto& c : open) {
      if (holders.Of(*c) == holder) own.push_back(c);
    }
    std::sort(own.begin(), own.end(), [](const auto& a, const auto& b) { return a->Serial() > b->Serial(); });
    for (const auto& c : own) {
      if (c->GiveUp(E_OUTOFMEMORY)) return true;
    }
  }
  return false;
}

// Takes one accepted connection on. When the server holds as many as it serves, the biggest holder of another
// process gives one up for it, else it is refused; a refusal, and a connection that cannot be started (no thread
// or descriptor for it), is answered as the reply to its Create before the socket is closed.
void TakeConnection(const std::shared_ptr<Registration>& registration, int fd, AcceptLog& log) {
  std::lock_guard<std::mutex> lock(registration->mutex);
  std::erase_if(registration->connections, [](const auto& c) { return c->Finished(); });
  std::vector<std::shared_ptr<ServerConnection>> open;
  for (const auto& c : registration->connections) {
    if (!c->Leaving()) open.push_back(c);
  }
  const size_t most = ConnectionBound(open.size());
  const int32_t process = com_socket::PeerProcess(fd);
  bool evicted = false;
  if (open.size() >= most) {
    if (open.size() != most || !GiveUpConnectionFor(open, process)) {
      log.Once(log.full, "component server: " + std::to_string(open.size()) + " connections are open, the most it "
                         "serves, and the new ones' process holds the most of them or none of the others' may be "
                         "given up; refusing new ones");
      RefuseConnection(fd, E_OUTOFMEMORY);
      return;
    }
    log.Once(log.evicting, "component server: " + std::to_string(open.size()) + " connections are open, the most "
                           "it serves; the process holding the most gives up its newest connection without a window "
                           "or a call, telling it so, for one of process " + std::to_string(process));
    evicted = true;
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
    connection->RefuseUnstarted(E_OUTOFMEMORY);
    return;
  }
  log.Taken(!evicted && open.size() < most / 4 * 3);
}

void AcceptLoop(std::shared_ptr<Registration> registration) {
  AcceptLog log;
  // A descriptor kept for when the process has none left: given up for the moment it takes to accept a client and
  // answer it with a refusal, so that a client of a server out of descriptors learns that it is refused, not that
  // the server is gone.
  int spare = -1;
  while (!registration->closing.load(std::memory_order_acquire)) {
    if (spare < 0) spare = com_socket::OpenSpareDescriptor();
    int error = 0;
    int fd = com_socket::Accept(registration->listenFd, &error);
    bool refuse = false;
    if (fd < 0 && com_socket::IsOutOfDescriptors(error) && spare >= 0) {
      com_socket::Close(std::exchange(spare, -1));
      fd = com_socket::Accept(registration->listenFd, &error);
      // The client may come after descriptors have come back: it is refused only when there are still none.
      spare = com_socket::OpenSpareDescriptor();
      refuse = spare < 0;
    }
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
    if (refuse) {
      log.Once(log.noDescriptors, "component server: the process is out of descriptors; new connections are "
                                  "refused until some come back");
      RefuseConnection(fd, E_OUTOFMEMORY);
      continue;
    }
    TakeConnection(registration, fd, log);
  }
  com_socket::Close(spare);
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
