// Serving class objects: the lock file and socket of a class, the accept thread and the connections.
#include "platform/com/class_objects.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/com/module.h"
#include "platform/com/server_connection.h"
#include "platform/com/server_heartbeat.h"
#include "platform/process.h"
#include "platform/com/unix_socket.h"
#include "platform/file.h"
#include "platform/message_queue.h"
#include "platform/platform_log.h"
#include "platform/roots.h"
#include "platform/runtime_folder.h"

namespace platform {

namespace {

// What the accept thread knows of the connections of a class: how many count against the bound, and for each
// holder (the process that made them) how many it holds, how many of them hold a window, and which of them it might
// give up, newest last: those whose Create has not come apart from those whose Create was answered, and of these
// the ones with no call in flight apart from those in one, so that taking a connection on, refusing one and
// choosing the one to give up when full cost the same however many are open. Connections tell it what changes
// through their hooks (see ServerConnection::Hooks), as events the accept thread takes before it next decides; a
// connection's calls leave at most one event waiting, however many it makes. All but Note run on the accept
// thread, under the registration's lock.
class ConnectionLedger {
 public:
  // What connections are counted against when the server is full: the process that made them, or, for every
  // connection whose maker has ended since (it may have handed the socket on to another process), one holder for
  // all of them, so that connections made by processes that went count together and not as a process each.
  static constexpr int32_t kEndedProcesses = -1;
  // When the server is full, at most this many connections of the bigger holders are asked to be given up for a
  // newcomer before it is refused. Those in a call are not asked; one asked that has begun a call since its last
  // note was taken is kept with them until its reply is queued, one holding a window is not asked again until it
  // lets the window go, and one asked while its Create was already in is not asked again until that is answered.
  static constexpr size_t kMostAskedToGiveUp = 64;

  enum class Event : uint8_t { Leaving, MayGiveUp, HoldsWindow, CallChanged };

  // Any thread (the connections' hooks).
  void Note(uint64_t serial, Event event) {
    std::lock_guard<std::mutex> lock(m_eventsMutex);
    m_events.emplace_back(serial, event);
  }

  // The rest on the accept thread only.
  size_t Open() {
    TakeEvents();
    return m_open;
  }
  void Add(const std::shared_ptr<ServerConnection>& connection) {
    const int32_t holder = connection->PeerProcess();
    const uint64_t serial = connection->Serial();
    const Entry& entry = m_entries.emplace(serial, Entry{holder, connection}).first->second;
    Holder& held = m_holders[holder];
    if (held.members.empty() && holder > 0) QueueCheck(holder, held, std::chrono::steady_clock::now());
    ChangeHolds(holder, held, [&] {
      held.members.insert(serial);
      Place(held, serial, entry);
    });
    ++m_open;
  }
  void Remove(uint64_t serial) {
    const auto found = m_entries.find(serial);
    if (found == m_entries.end()) return;
    const int32_t holder = found->second.holder;
    m_entries.erase(found);
    --m_open;
    const auto held = m_holders.find(holder);
    ChangeHolds(holder, held->second, [&] {
      Unplace(held->second, serial);
      held->second.members.erase(serial);
    });
    if (held->second.members.empty()) m_holders.erase(held);
  }
  // Gives up a connection for a newcomer of the given process: the holder with the most connections open without
  // a window (more of them than the newcomer's holder has; those whose Create has not come count too) gives up its
  // newest connection whose Create has not come, which has nothing to lose and is answered as a refused one, else
  // its newest one with no call in flight, which is told why; a holder all of whose connections without a window
  // are in a call or being created is passed over. Connections that hold a window count for nothing here: a
  // browser whose pages all show something is not the one to give way to processes that hold many idle
  // connections. False when there is none.
  bool GiveUpFor(int32_t newcomer) {
    TakeEvents();
    MergeEndedHolders();
    const auto own = m_holders.find(newcomer);
    const size_t newcomerHolds = own == m_holders.end() ? 0 : own->second.Holds();
    for (size_t asked = 0; asked < kMostAskedToGiveUp;) {
      // The newcomer's holder, were it the biggest, has no more than itself: nobody then gives way to it.
      const auto biggest = m_byHolds.rbegin();
      if (biggest == m_byHolds.rend() || biggest->second == newcomer || biggest->first <= newcomerHolds) {
        return false;
      }
      const int32_t holder = biggest->second;
      Holder& held = m_holders[holder];
      if (!held.awaitingCreate.empty()) {
        const auto newest = std::prev(held.awaitingCreate.end());
        const uint64_t serial = newest->first;
        const std::shared_ptr<ServerConnection> connection = newest->second.lock();
        bool givenUp = false;
        if (connection) {
          ++asked;
          givenUp = connection->GiveUpBeforeCreate(E_OUTOFMEMORY);
        }
        // Given up (its leaving is noted), or its Create has come (its answer will be noted), or leaving.
        Entry& entry = m_entries.at(serial);
        entry.awaitingCreate = false;
        ChangeHolds(holder, held, [&] { Place(held, serial, entry); });
        if (givenUp) return true;
        continue;
      }
      const auto newest = std::prev(held.idle.end());
      const uint64_t serial = newest->first;
      const std::shared_ptr<ServerConnection> connection = newest->second.lock();
      ServerConnection::GiveUpResult result = ServerConnection::GiveUpResult::NotServing;
      if (connection) {
        ++asked;
        result = connection->GiveUp(E_OUTOFMEMORY);
      }
      // It leaves the idle ones whatever the answer: given up (its leaving is noted), in a call begun since its
      // last note was taken (a note of the change waits), or holding a window or leaving (the events that say so
      // wait).
      Entry& entry = m_entries.at(serial);
      if (result == ServerConnection::GiveUpResult::InCall) {
        entry.inCall = true;
      } else {
        entry.candidate = false;
      }
      ChangeHolds(holder, held, [&] { Place(held, serial, entry); });
      if (result == ServerConnection::GiveUpResult::GivenUp) return true;
    }
    return false;
  }

 private:
  struct Entry {
    int32_t holder;
    std::weak_ptr<ServerConnection> connection;
    bool awaitingCreate = true;  // nothing has been noted of its Create, and it was not asked to go before it came
    bool candidate = false;      // its Create was answered with an object and it holds no window, as last noted
    bool inCall = false;         // a call of it was in flight when last noted
    bool window = false;         // a window is bound through it, as last noted
  };
  struct Holder {
    std::unordered_set<uint64_t> members;
    std::unordered_set<uint64_t> windows;  // those holding a window
    // The connections it might give up: those whose Create has not come, and those whose Create was answered (its
    // candidates) with no call in flight, by serial in the order they were accepted; and its candidates in a call.
    std::map<uint64_t, std::weak_ptr<ServerConnection>> awaitingCreate;
    std::map<uint64_t, std::weak_ptr<ServerConnection>> idle;
    std::unordered_set<uint64_t> inCall;
    uint64_t turn = 0;  // its turn to be looked at in m_checks (0: none)
    // What it holds when the server chooses who gives way: its connections open without a window.
    size_t Holds() const { return members.size() - windows.size(); }
    bool MayBeAsked() const { return !awaitingCreate.empty() || !idle.empty(); }
  };
  // How often the process of a holder is looked at again to see whether it has ended: when the server is full,
  // each holder at most once in this time, so a full server's accept looks at few processes however many hold.
  static constexpr auto kEndedCheckEvery = std::chrono::seconds(1);
  // When a holder's process is next looked at, the holder, and the number of that turn (a turn whose holder has
  // gone, or has another turn since, is passed over).
  using Due = std::tuple<std::chrono::steady_clock::time_point, int32_t, uint64_t>;

  void TakeEvents() {
    {
      std::lock_guard<std::mutex> lock(m_eventsMutex);
      m_taking.swap(m_events);
    }
    for (const auto& [serial, event] : m_taking) {
      if (event == Event::Leaving) {
        Remove(serial);
        continue;
      }
      const auto found = m_entries.find(serial);
      if (found == m_entries.end()) continue;
      Entry& entry = found->second;
      if (event == Event::CallChanged) {
        const std::shared_ptr<ServerConnection> connection = entry.connection.lock();
        if (!connection) continue;  // gone: its leaving is noted
        entry.inCall = connection->TakeCallNote();
      } else {
        entry.awaitingCreate = false;
        entry.candidate = event == Event::MayGiveUp;
        entry.window = event == Event::HoldsWindow;
      }
      Holder& held = m_holders[entry.holder];
      ChangeHolds(entry.holder, held, [&, serial = serial] { Place(held, serial, entry); });
    }
    m_taking.clear();
  }
  static void Unplace(Holder& held, uint64_t serial) {
    held.windows.erase(serial);
    held.awaitingCreate.erase(serial);
    held.idle.erase(serial);
    held.inCall.erase(serial);
  }
  // Files the connection with the holder's connections holding a window, those whose Create has not come, its
  // idle candidates, those in a call, or none of them, as its entry says.
  static void Place(Holder& held, uint64_t serial, const Entry& entry) {
    Unplace(held, serial);
    if (entry.window) {
      held.windows.insert(serial);
    } else if (entry.awaitingCreate) {
      held.awaitingCreate.emplace(serial, entry.connection);
    } else if (!entry.candidate) {
      return;
    } else if (entry.inCall) {
      held.inCall.insert(serial);
    } else {
      held.idle.emplace(serial, entry.connection);
    }
  }
  // Changes what the holder holds or might give up, keeping the order of holders by it: a holder is in that order
  // while it has a connection it may be asked to give up, placed by what it holds.
  template <typename Change>
  void ChangeHolds(int32_t holder, Holder& held, Change change) {
    m_byHolds.erase({held.Holds(), holder});
    change();
    if (held.MayBeAsked()) m_byHolds.insert({held.Holds(), holder});
  }
  bool TurnIsCurrent(const Due& due) const {
    const auto found = m_holders.find(std::get<1>(due));
    return found != m_holders.end() && found->second.turn == std::get<2>(due);
  }
  void QueueCheck(int32_t holder, Holder& held, std::chrono::steady_clock::time_point when) {
    held.turn = ++m_lastTurn;
    m_checks.emplace(when, holder, held.turn);
    // Holders that went leave their turns behind: those are dropped once they outnumber the holders.
    if (m_checks.size() > 2 * m_holders.size() + 64) {
      std::erase_if(m_checks, [this](const Due& due) { return !TurnIsCurrent(due); });
    }
  }
  // Holders whose turn has come are looked at; those whose process has ended join the others that ended.
  void MergeEndedHolders() {
    const auto now = std::chrono::steady_clock::now();
    while (!m_checks.empty() && std::get<0>(*m_checks.begin()) <= now) {
      const Due due = *m_checks.begin();
      m_checks.erase(m_checks.begin());
      if (!TurnIsCurrent(due)) continue;
      const int32_t holder = std::get<1>(due);
      if (ProcessEnded(holder)) {
        MergeIntoEnded(holder);
      } else {
        QueueCheck(holder, m_holders[holder], now + kEndedCheckEvery);
      }
    }
  }
  // Gone, or ended and not yet reaped by its parent; a process whose state cannot be read is taken for alive.
  static bool ProcessEnded(int32_t process) {
    if (kill(process, 0) != 0 && errno == ESRCH) return true;
    const std::string state = ProcessStatField(process, 3);
    return state == "Z" || state == "X";
  }
  // The connections of a holder whose process ended join those of the others that ended (each connection moves
  // once).
  void MergeIntoEnded(int32_t holder) {
    auto node = m_holders.extract(holder);
    Holder& from = node.mapped();
    Holder& into = m_holders[kEndedProcesses];
    m_byHolds.erase({from.Holds(), holder});
    for (const uint64_t serial : from.members) m_entries[serial].holder = kEndedProcesses;
    ChangeHolds(kEndedProcesses, into, [&] {
      into.members.merge(from.members);
      into.windows.merge(from.windows);
      into.awaitingCreate.merge(from.awaitingCreate);
      into.idle.merge(from.idle);
      into.inCall.merge(from.inCall);
    });
  }

  std::mutex m_eventsMutex;  // a leaf: taken under the connections' own locks
  std::vector<std::pair<uint64_t, Event>> m_events;
  std::vector<std::pair<uint64_t, Event>> m_taking;
  std::unordered_map<uint64_t, Entry> m_entries;  // the connections that count
  std::unordered_map<int32_t, Holder> m_holders;
  std::set<std::pair<size_t, int32_t>> m_byHolds;  // the holders that may be asked to give up, by what they hold
  std::set<Due> m_checks;                          // when each holder's process is next looked at, soonest first
  uint64_t m_lastTurn = 0;
  size_t m_open = 0;
};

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
  // The connections whose closing has not run yet (their sockets are gone as soon as they end); those whose closing
  // has run are forgotten once the list has doubled since the last look, so that each look is paid for by the
  // connections added since.
  std::vector<std::shared_ptr<ServerConnection>> connections;
  size_t pruneAt = 64;
  ConnectionLedger ledger;
  // The heartbeat: a thread of its own asks the main thread to write it, one request at a time.
  std::thread heartbeatThread;
  std::mutex heartbeatMutex;
  std::condition_variable heartbeatWake;
  bool heartbeatStop = false;           // under heartbeatMutex
  std::atomic<bool> beatPending{false};  // a request waits for the main thread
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

void PruneFinished(Registration& registration) {
  if (registration.connections.size() < registration.pruneAt) return;
  std::erase_if(registration.connections, [](const auto& c) { return c->Finished(); });
  registration.pruneAt = std::max<size_t>(64, registration.connections.size() * 2);
}

// Takes one accepted connection on. When the server holds as many as it serves, the biggest holder of another
// process gives one up for it, else it is refused; a refusal, and a connection that cannot be started (no thread
// or descriptor for it), is answered as the reply to its Create before the socket is closed.
void TakeConnection(const std::shared_ptr<Registration>& registration, int fd, int32_t process, AcceptLog& log) {
  std::lock_guard<std::mutex> lock(registration->mutex);
  PruneFinished(*registration);
  ConnectionLedger& ledger = registration->ledger;
  const size_t open = ledger.Open();
  const size_t most = ConnectionBound(open);
  bool evicted = false;
  if (open >= most) {
    if (open != most || !ledger.GiveUpFor(process)) {
      log.Once(log.full, "component server: " + std::to_string(open) + " connections are open, the most it "
                         "serves, and the new ones' process holds the most of them or none of the others' may be "
                         "given up; refusing new ones");
      RefuseConnection(fd, E_OUTOFMEMORY);
      return;
    }
    log.Once(log.evicting, "component server: " + std::to_string(open) + " connections are open, the most "
                           "it serves; the process holding the most gives up its newest connection without a window "
                           "or a call, telling it so, or first its newest that has sent no Create, for one of "
                           "process " + std::to_string(process));
    evicted = true;
  }
  auto connection = std::make_shared<ServerConnection>(fd, registration->factory, ComModule::Instance());
  std::weak_ptr<Registration> owner = registration;
  const auto note = [owner](ConnectionLedger::Event event) {
    return [owner, event](uint64_t serial) {
      if (std::shared_ptr<Registration> held = owner.lock()) held->ledger.Note(serial, event);
    };
  };
  connection->SetHooks({note(ConnectionLedger::Event::Leaving), note(ConnectionLedger::Event::MayGiveUp),
                        note(ConnectionLedger::Event::HoldsWindow), note(ConnectionLedger::Event::CallChanged)});
  registration->connections.push_back(connection);
  ledger.Add(connection);
  const bool started = connection->Start([owner] {
    std::shared_ptr<Registration> ended = owner.lock();
    if (!ended) return;
    std::lock_guard<std::mutex> hold(ended->mutex);
    PruneFinished(*ended);
  });
  if (!started) {
    registration->connections.pop_back();
    ledger.Remove(connection->Serial());
    log.Once(log.noStart, "component server: a new connection could not be started (no thread or descriptor); "
                          "refused");
    connection->RefuseUnstarted(E_OUTOFMEMORY);
    return;
  }
  log.Taken(!evicted && open < most / 4 * 3);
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
    int32_t process = 0;
    if (!com_socket::PeerIsSameUser(fd, &process)) {
      com_socket::Close(fd);
      continue;
    }
    if (refuse) {
      log.Once(log.noDescriptors, "component server: the process is out of descriptors; new connections are "
                                  "refused until some come back");
      RefuseConnection(fd, E_OUTOFMEMORY);
      continue;
    }
    TakeConnection(registration, fd, process, log);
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

// The message that asks the main thread to write the heartbeats that wait (wParam and lParam unused).
constexpr UINT kHeartbeatMessage = WM_APP + 0x3C03;

// On the main thread: writes the heartbeat of every class whose thread asked for it.
void WriteWaitingHeartbeats() {
  std::vector<std::shared_ptr<Registration>> waiting;
  {
    std::lock_guard<std::mutex> lock(RegistrationsMutex());
    for (const auto& registration : Registrations()) {
      if (registration->beatPending.load()) waiting.push_back(registration);
    }
  }
  for (const auto& registration : waiting) {
    WriteClassHeartbeat(registration->clsid);
    registration->beatPending.store(false);
  }
}

// Writes the heartbeat now (on the main thread, which is registering the class) and starts the thread that asks
// for the next ones. A main thread that does not take the request writes none: the file grows stale.
void StartHeartbeat(const std::shared_ptr<Registration>& registration) {
  if (!WriteClassHeartbeat(registration->clsid)) {
    PlatformLog("component server: the heartbeat of the class cannot be written; clients that get no answer in "
                "time may take the server for stale");
  }
  SetThreadMessageHandler(kHeartbeatMessage, [](const MSG&) { WriteWaitingHeartbeats(); });
  Registration* beating = registration.get();
  registration->heartbeatThread = std::thread([beating] {
    std::unique_lock<std::mutex> lock(beating->heartbeatMutex);
    while (!beating->heartbeatWake.wait_for(lock, std::chrono::milliseconds(kHeartbeatPeriodMs),
                                            [beating] { return beating->heartbeatStop; })) {
      if (beating->beatPending.exchange(true)) continue;  // the last request still waits
      if (!ComModule::Instance().PostServiceToMainThread(kHeartbeatMessage)) beating->beatPending.store(false);
    }
  });
}

// Stops the heartbeat and removes it (on the main thread, after the registration has left the list).
void StopHeartbeat(Registration& registration) {
  if (!registration.heartbeatThread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(registration.heartbeatMutex);
    registration.heartbeatStop = true;
  }
  registration.heartbeatWake.notify_all();
  registration.heartbeatThread.join();
  RemoveClassHeartbeat(registration.clsid);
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

uint32_t MaxServerConnections() { return g_maxConnections.load(std::memory_order_relaxed); }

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
  {
    std::lock_guard<std::mutex> lock(RegistrationsMutex());
    static uint32_t nextCookie = 1;
    registration->cookie = nextCookie++;
    *cookie = registration->cookie;
    Registrations().push_back(registration);
  }
  if (context & CLSCTX_LOCAL_SERVER) StartHeartbeat(registration);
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
  StopHeartbeat(*registration);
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
