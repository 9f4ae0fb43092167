// Station requests: the queue of log-ins, channel registrations and profile updates, the worker that carries them
// to the stations' clients, and the removal of a station.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/thread.h"
#include "server/jex_controller.h"
#include "core/share_ledger.h"

namespace pomly::server {

enum StationRequestKind : int32_t {
  kStationLogin = 1,
  kStationRegisterChannels = 2,
  kStationUnregisterChannels = 3,
  kStationSendProfile = 4,
};

struct StationRequest {
  int32_t kind = 0;
  uint32_t station = 0;
  std::u16string wideText;   // the profile XML (send profile)
  std::string firstText;     // the device-capability text (log-in)
  std::string secondText;    // the channel list: decimal ids, each followed by ";" (register, unregister)
  // The client connection whose call queued it and that connection's process; 0 for none.
  uint64_t client = 0;
  int32_t process = 0;
};

// Requests the calls of one client connection may have waiting at once, and the bytes they may hold; those of all
// connections together; and the floor a connection keeps once the engine holds its bound (see ShareLedger). More
// are refused (logged once per burst). Requests queued outside a client's call are not counted.
inline constexpr size_t kMaxStationRequestsPerConnection = 256;
inline constexpr size_t kMaxStationRequestBytesPerConnection = 4u * 1024 * 1024;
inline constexpr size_t kMaxStationRequestsInEngine = 4096;
inline constexpr size_t kMaxStationRequestBytesInEngine = 16u * 1024 * 1024;
inline constexpr size_t kStationRequestsFloor = 8;
inline constexpr size_t kStationRequestBytesFloor = 16u * 1024;

// The version the engine reports with every log-in.
inline constexpr const char* kClientVersion = "1.4.1.9";

// Threads that carry station requests. A worker carries one try of a request at a time: each call to a service
// ends within the network time-out, and a log-in whose try failed waits out its pause in the queue, not on the
// worker, so a page whose stations do not answer holds a worker for one call at a time.
inline constexpr size_t kStationWorkers = 4;

// The queue and its worker threads, started by the first request and never twice. The workers take turns between
// client processes first, then between the connections of each process: the next try is that of the process whose
// last turn is longest ago, then of its connection whose last turn is longest ago, among the requests that may go
// now. A turn is taken when a try starts and again when it ends, and a process or connection new to the queue
// joins behind those already in it, so one that waits goes after at most one try of each process ahead of it,
// however many connections a process has or opens. A request may go when it is the first waiting of its connection
// and of its station, neither of which has a try in progress, and the pause after its last failed try is over: a
// connection's requests, and a station's, are carried in the order they came, one at a time, and a failed try goes
// back behind the waiting ones. The queue's lock is never held while a client is called, nor together with an
// entry's lock.
class StationRequestWorker {
 public:
  explicit StationRequestWorker(JEXController& controller) : m_controller(controller) {}
  ~StationRequestWorker() { Stop(); }
  StationRequestWorker(const StationRequestWorker&) = delete;
  StationRequestWorker& operator=(const StationRequestWorker&) = delete;

  // Queues the request for the client whose call runs on this thread; false when that client holds its full
  // share of waiting requests already (nothing is queued then).
  bool Queue(StationRequest request);
  // Drops every request for the station that still waits, those pausing between tries too.
  void DropRequestsFor(uint32_t station);
  // The connection went: its burst of refusals is forgotten.
  void ForgetRefusals(uint64_t connection) { m_shares.Forget(connection); }
  // Requests in the queue, those pausing between tries too.
  size_t QueuedCount() const;
  // Requests of one connection counted against its share: those that wait for their first try (one pausing
  // between tries is not counted again; a connection has at most one).
  size_t QueuedBy(uint64_t connection) const { return m_shares.HeldBy(connection); }
  bool Started() const { return m_started.load(); }
  // Clears the running flag and joins the worker; the requests still queued are dropped.
  void Stop();

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiting {
    StationRequest request;
    // Still counted against its connection's share (until its first try).
    bool counted = false;
    // A log-in whose tries began: the station entry they run on, and when its next try may start.
    bool loginBegun = false;
    std::weak_ptr<StationEntry> entry;
    Clock::time_point notBefore{};
  };
  // When a process or a connection last took or ended a try, or joined (a count of such events), and how many of
  // its requests wait or are carried; kept while any do.
  struct Turn {
    uint64_t at = 0;
    size_t present = 0;
  };

  void Run();
  // The queue's index of the request to carry next, or the queue's size when none may go now; `wake` is then set
  // to when the first pause ends (left alone when none pauses). Under m_lock.
  size_t NextRequest(Clock::time_point now, Clock::time_point& wake) const;
  // One try of the request; true when it is to be tried again once its pause is over.
  bool Carry(Waiting& waiting);
  // What a waiting request is counted at, and the count given back when it leaves the queue.
  static size_t RequestBytes(const StationRequest& request);
  void GiveBack(Waiting& waiting);
  // The process key of a request: its client process, or its connection when the process is not known.
  static uint64_t ProcessOf(const StationRequest& request);
  // The turn records, under m_lock.
  void Join(const StationRequest& request);
  void TakeTurn(const StationRequest& request);
  void Leave(const StationRequest& request);

  JEXController& m_controller;
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<Waiting> m_queue;
  ShareLedger m_shares{{kMaxStationRequestsPerConnection, kMaxStationRequestBytesPerConnection,
                        kMaxStationRequestsInEngine, kMaxStationRequestBytesInEngine, kStationRequestsFloor,
                        kStationRequestBytesFloor}};
  // What the workers carry now, the stations whose requests were dropped meanwhile, and the turns; under m_lock.
  std::set<uint32_t> m_busyStations;
  std::set<uint64_t> m_busyClients;
  std::set<uint32_t> m_droppedWhileCarried;
  std::map<uint64_t, Turn> m_processTurns;
  std::map<uint64_t, Turn> m_connectionTurns;
  uint64_t m_turns = 0;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_started{false};
  platform::Thread m_threads[kStationWorkers];
};

// Closes a station whose entry the main thread has already taken out of the map, so that the removal can only
// ever reach the entry it was started for and a later log-in makes a fresh one. The client is aborted first (a
// log-in's try in progress gives up, and so do its next tries), then closed under the entry's lock. Logged as
// "Remove station Id %u".
void RemoveStation(const std::shared_ptr<StationEntry>& entry, uint32_t station);

// The short threads of station removals started by UnregisterWindow, Logout and RegisterWindow; finished ones are
// joined whenever a new one starts and all of them at the end.
class StationRemovals {
 public:
  ~StationRemovals() { JoinAll(); }
  // Runs RemoveStation on a thread of its own, so the caller never waits for a request in progress; on the
  // calling thread when no thread can be started.
  void Start(std::shared_ptr<StationEntry> entry, uint32_t station);
  void JoinFinished();
  void JoinAll();
  size_t Count() const { return m_threads.size(); }
  // Whether a removal of the station id runs still: its client may still report.
  bool Removing(uint32_t station) const;

 private:
  struct Removal {
    uint32_t station = 0;
    platform::Thread thread;
  };
  std::list<Removal> m_threads;  // main thread only
};

}  // namespace pomly::server
