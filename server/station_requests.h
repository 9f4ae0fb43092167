// Station requests: the queue of log-ins, channel registrations and profile updates, the worker that carries them
// to the stations' clients, and the removal of a station.
#pragma once

#include <atomic>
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
  // The client connection whose call queued it; 0 for none.
  uint64_t client = 0;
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

// Threads that carry station requests: a log-in to a server that never answers, or drips its answer, holds one
// for its tries (each call within the network time-out; about 75 s by default), so one page's stations hold at most
// one of them, and none once the page's windows let go of the station.
inline constexpr size_t kStationWorkers = 4;

// The queue and its worker threads, started by the first request and never twice. A worker takes the request of
// the connection served least recently among those with none in progress, whose station has none in progress
// and no earlier one waiting: a connection's requests, and a station's, are carried in the order they came, one
// at a time, and a page whose stations do not answer holds one worker, never the others' requests. The queue's
// lock is never held while a client is called, nor together with an entry's lock.
class StationRequestWorker {
 public:
  explicit StationRequestWorker(JEXController& controller) : m_controller(controller) {}
  ~StationRequestWorker() { Stop(); }
  StationRequestWorker(const StationRequestWorker&) = delete;
  StationRequestWorker& operator=(const StationRequestWorker&) = delete;

  // Queues the request for the client whose call runs on this thread; false when that client holds its full
  // share of waiting requests already (nothing is queued then).
  bool Queue(StationRequest request);
  // Drops every request for the station that still waits.
  void DropRequestsFor(uint32_t station);
  // The connection went: its burst of refusals is forgotten.
  void ForgetRefusals(uint64_t connection) { m_shares.Forget(connection); }
  size_t QueuedCount() const;
  // Requests of one connection waiting now.
  size_t QueuedBy(uint64_t connection) const { return m_shares.HeldBy(connection); }
  bool Started() const { return m_started.load(); }
  // Clears the running flag and joins the worker; the requests still queued are dropped.
  void Stop();

 private:
  void Run();
  // The queue's index of the request to carry next, or the queue's size when none may go now. Under m_lock.
  size_t NextRequest() const;
  void Carry(const StationRequest& request);
  // What a waiting request is counted at, and the count given back when it leaves the queue.
  static size_t RequestBytes(const StationRequest& request);
  void GiveBack(const StationRequest& request);

  JEXController& m_controller;
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<StationRequest> m_queue;
  ShareLedger m_shares{{kMaxStationRequestsPerConnection, kMaxStationRequestBytesPerConnection,
                        kMaxStationRequestsInEngine, kMaxStationRequestBytesInEngine, kStationRequestsFloor,
                        kStationRequestBytesFloor}};
  // What the workers carry now, and when each connection was last served (a count of requests taken); under m_lock.
  std::set<uint32_t> m_busyStations;
  std::set<uint64_t> m_busyClients;
  std::map<uint64_t, uint64_t> m_servedAt;
  uint64_t m_taken = 0;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_started{false};
  platform::Thread m_threads[kStationWorkers];
};

// Closes a station whose entry the main thread has already taken out of the map, so that the removal can only
// ever reach the entry it was started for and a later log-in makes a fresh one. The client is aborted first (a
// log-in retrying on the worker gives up), then closed under the entry's lock. Logged as "Remove station Id %u".
void RemoveStation(const std::shared_ptr<StationEntry>& entry, uint32_t station);

// The short threads of removals started by UnregisterWindow; finished ones are joined whenever a new one starts
// and all of them at the end.
class StationRemovals {
 public:
  ~StationRemovals() { JoinAll(); }
  // Runs RemoveStation on a thread of its own, so the caller never waits for a request in progress; on the
  // calling thread when no thread can be started.
  void Start(std::shared_ptr<StationEntry> entry, uint32_t station);
  void JoinFinished();
  void JoinAll();
  size_t Count() const { return m_threads.size(); }

 private:
  std::list<platform::Thread> m_threads;  // main thread only
};

}  // namespace pomly::server
