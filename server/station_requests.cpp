// The station request worker, station removal and the removal threads.
#include "server/station_requests.h"

#include <algorithm>
#include <utility>

#include "core/logger.h"
#include "server/command_quota.h"

namespace pomly::server {

namespace {

void LogRequests(const char* format, auto... args) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->LogToFile("EngineServer", 300, format, args...);
}

}  // namespace

// Queue takes this amount from the share and GiveBack returns it, so a counted request's texts
// must not change in between. Wide text counts two bytes per unit: 100 units add 200.
size_t StationRequestWorker::RequestBytes(const StationRequest& request) {
  return sizeof(StationRequest) + request.wideText.size() * sizeof(char16_t) + request.firstText.size() +
         request.secondText.size();
}

// The flag makes the return happen once: a log-in put back after a failed try is no longer
// counted, so taking or dropping it again returns nothing. Call it before the request is moved
// away or erased.
void StationRequestWorker::GiveBack(Waiting& waiting) {
  if (!waiting.counted) return;
  waiting.counted = false;
  m_shares.GiveBack(waiting.request.client, RequestBytes(waiting.request));
}

// Process 5 gives 2^62 + 5, while connection 7 without a known process gives 7, so the two can
// share one map without meeting.
uint64_t StationRequestWorker::ProcessOf(const StationRequest& request) {
  // Process keys lie apart from connection serials, which stay far below 2^62.
  return request.process > 0 ? (uint64_t{1} << 62) | static_cast<uint32_t>(request.process) : request.client;
}

// Only a process or connection with nothing waiting or carried gets a new turn number. Further
// requests from one already present raise its count but do not move its place.
void StationRequestWorker::Join(const StationRequest& request) {
  const auto join = [this](Turn& turn) {
    if (turn.present++ == 0) turn.at = ++m_turns;  // behind every one in the queue already
  };
  join(m_processTurns[ProcessOf(request)]);
  join(m_connectionTurns[request.client]);
}

// Call it only between a request's Join and its Leave: the subscript would otherwise create a
// record with no requests, which Leave could not count down properly.
void StationRequestWorker::TakeTurn(const StationRequest& request) {
  m_processTurns[ProcessOf(request)].at = ++m_turns;
  m_connectionTurns[request.client].at = ++m_turns;
}

// Dropping the record at zero means a process or connection that comes back later joins at the
// end, rather than profiting from an old, low turn number.
void StationRequestWorker::Leave(const StationRequest& request) {
  const auto leave = [](std::map<uint64_t, Turn>& turns, uint64_t key) {
    const auto found = turns.find(key);
    if (found != turns.end() && --found->second.present == 0) turns.erase(found);
  };
  leave(m_processTurns, ProcessOf(request));
  leave(m_connectionTurns, request.client);
}

bool StationRequestWorker::Queue(StationRequest request) {
  const Caller caller = CurrentCaller();
  // Both fields are overwritten from the calling thread's caller, whatever the request held
  // before.
  request.client = caller.connection;
  request.process = caller.process;
  Waiting waiting;
  if (request.client != 0) {
    // The share is taken before the queue is touched, so a refusal has nothing to undo. Connection
    // 0 skips the ledger and its request stays uncounted.
    const ShareLedger::Taking taking = m_shares.Take(request.client, RequestBytes(request));
    if (taking.verdict != ShareLedger::Verdict::kTaken) {
      if (taking.burstBegins) {
        LogRequests("Station requests of client connection %llu refused: %zu of %zu bytes wait (the most one "
                    "connection may queue: %zu, %zu bytes; the engine holds %zu of its %zu)",
                    static_cast<unsigned long long>(request.client), m_shares.HeldBy(request.client),
                    m_shares.BytesHeldBy(request.client), kMaxStationRequestsPerConnection,
                    kMaxStationRequestBytesPerConnection, m_shares.Total(), kMaxStationRequestsInEngine);
      }
      return false;
    }
    if (taking.burstEnded != 0) {
      LogRequests("Station requests of client connection %llu are queued again; %u were refused",
                  static_cast<unsigned long long>(request.client), taking.burstEnded);
    }
    waiting.counted = true;
  }
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Joined in the same locked section as the push, so a worker never finds a queued request
    // without its turn records.
    Join(request);
    waiting.request = std::move(request);
    m_queue.push_back(std::move(waiting));
  }
  m_changed.notify_one();
  bool expected = false;
  // The exchange lets one caller alone start the threads. The running flag is set before they
  // start, because Run returns as soon as it reads false.
  if (m_started.compare_exchange_strong(expected, true)) {
    m_running.store(true);
    // Workers that cannot be started leave the requests to the others; with none, the requests stay queued and go
    // with the object.
    size_t started = 0;
    for (platform::Thread& thread : m_threads) started += thread.Start("StationRequest", [this] { Run(); }) ? 1 : 0;
    if (started == 0) m_running.store(false);
  }
  return true;
}

void StationRequestWorker::DropRequestsFor(uint32_t station) {
  std::lock_guard<std::mutex> hold(m_lock);
  // The predicate has side effects and relies on being called once per element: each dropped
  // request must give back its share and leave its turns exactly once.
  std::erase_if(m_queue, [this, station](Waiting& w) {
    if (w.request.station != station) return false;
    GiveBack(w);
    Leave(w.request);
    return true;
  });
  // A try in progress is not tried again.
  if (m_busyStations.count(station) != 0) m_droppedWhileCarried.insert(station);
}

size_t StationRequestWorker::QueuedCount() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_queue.size();
}

void StationRequestWorker::Stop() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Cleared under the lock, so a worker cannot read true, miss the notification and then sleep
    // on.
    m_running.store(false);
  }
  m_changed.notify_all();
  // Joined without the lock, which the workers need to finish, and before the clearing, since a
  // worker ending a try still uses the queue and the turn records.
  for (platform::Thread& thread : m_threads) thread.Join();
  std::lock_guard<std::mutex> hold(m_lock);
  m_queue.clear();
  m_shares.Clear();
  m_processTurns.clear();
  m_connectionTurns.clear();
  m_droppedWhileCarried.clear();
}

size_t StationRequestWorker::NextRequest(Clock::time_point now, Clock::time_point& wake) const {
  size_t next = m_queue.size();
  std::pair<uint64_t, uint64_t> nextTurns;
  // Every request passed is recorded here, even one that may not go, so it still holds back those
  // behind it. If connection 1 has a paused log-in for station 5 and then a request for station 6,
  // the second waits, and so does a later request of connection 2 for either station.
  std::set<uint32_t> stationsBefore;
  std::set<uint64_t> clientsBefore;
  for (size_t i = 0; i < m_queue.size(); ++i) {
    const Waiting& waiting = m_queue[i];
    const StationRequest& request = waiting.request;
    // The first waiting request of its station and of its connection, neither of which has a try in progress.
    const bool stationsFirst = stationsBefore.insert(request.station).second;
    const bool clientsFirst = clientsBefore.insert(request.client).second;
    if (!stationsFirst || !clientsFirst || m_busyStations.count(request.station) != 0 ||
        m_busyClients.count(request.client) != 0) {
      continue;
    }
    // Only requests held back by nothing but their pause set the wake time. Those blocked by a try
    // in progress are looked at again when Run notifies at its end.
    if (waiting.notBefore > now) {
      wake = std::min(wake, waiting.notBefore);
      continue;
    }
    const auto process = m_processTurns.find(ProcessOf(request));
    const auto connection = m_connectionTurns.find(request.client);
    // Pairs compare the process turn first and the connection turn only on a tie: (3, 9) goes
    // before (5, 2), and (3, 4) before (3, 9).
    const std::pair<uint64_t, uint64_t> turns{process != m_processTurns.end() ? process->second.at : 0,
                                              connection != m_connectionTurns.end() ? connection->second.at : 0};
    if (next == m_queue.size() || turns < nextTurns) {
      next = i;
      nextTurns = turns;
    }
  }
  return next;
}

void StationRequestWorker::Run() {
  for (;;) {
    Waiting waiting;
    {
      std::unique_lock<std::mutex> hold(m_lock);
      size_t next = m_queue.size();
      for (;;) {
        if (!m_running.load()) return;
        // Reset on each pass, since the queue may have changed during the wait. If it is still the
        // maximum, no pause is due to end and only a notification can bring work.
        Clock::time_point wake = Clock::time_point::max();
        next = NextRequest(Clock::now(), wake);
        if (next < m_queue.size()) break;
        if (wake == Clock::time_point::max()) {
          m_changed.wait(hold);
        } else {
          m_changed.wait_until(hold, wake);
        }
      }
      waiting = std::move(m_queue[next]);
      m_queue.erase(m_queue.begin() + static_cast<std::ptrdiff_t>(next));
      // Returned before the try, so the connection can queue another request while this one is
      // carried.
      GiveBack(waiting);
      // Marked busy in the same locked section that takes the request out; otherwise another
      // worker could start the next request of this station or connection alongside it.
      m_busyStations.insert(waiting.request.station);
      m_busyClients.insert(waiting.request.client);
      TakeTurn(waiting.request);
    }
    // Runs without the queue's lock, so other workers and callers of Queue go on while the
    // client's call lasts.
    const bool again = Carry(waiting);
    {
      std::lock_guard<std::mutex> hold(m_lock);
      const StationRequest& request = waiting.request;
      m_busyStations.erase(request.station);
      m_busyClients.erase(request.client);
      // Counted again at the end, so a long try does not keep its early number: a process that
      // started at 10 and ends at 20 goes behind one waiting with 12.
      TakeTurn(request);
      // Erased whether or not another try is wanted; a mark left behind would cancel the retry of
      // a later log-in for the same station id.
      const bool dropped = m_droppedWhileCarried.erase(request.station) != 0;
      if (again && !dropped && m_running.load()) {
        // First of its connection's and its station's requests still: they came after it.
        m_queue.push_front(std::move(waiting));
      } else {
        // A request put back keeps its place in the turn records, so only one that is finished,
        // dropped or stopped leaves them.
        Leave(request);
      }
    }
    // Wakes all workers, as one finished try can free both a station and a connection, each with
    // its own next request.
    m_changed.notify_all();
  }
}

bool StationRequestWorker::Carry(Waiting& waiting) {
  const StationRequest& request = waiting.request;
  // The shared pointer keeps the entry alive for the whole try, even if the station is taken out
  // of the map meanwhile.
  std::shared_ptr<StationEntry> entry = m_controller.FindStation(request.station);
  if (!entry) return false;  // the station went; its request goes with it
  // A log-in's next try runs only on the entry its first one did; a station made afresh since begins anew.
  if (waiting.loginBegun && waiting.entry.lock() != entry) return false;
  // Held through the client's call, so RemoveStation cannot close the entry under it. The client
  // is fetched under the lock because the entry may have been closed before this try got it.
  std::lock_guard<std::mutex> hold(entry->Lock());
  JEX_IServerInterface* client = entry->Client();
  if (client == nullptr) return false;
  // A standard exception ends the request without another try, and the worker goes on to the next
  // one.
  try {
    switch (request.kind) {
      case kStationLogin: {
        uint32_t pauseMs = 0;
        // The fifth argument is true on the first try only. Any result but kLoginTryAgain finishes
        // the request; with a pause of 500 ms, the next try may start half a second after this one
        // returned.
        const uint32_t result = client->TryLogin(request.station, request.wideText, request.firstText,
                                                 kClientVersion, !waiting.loginBegun, pauseMs);
        if (result != kLoginTryAgain) break;
        waiting.loginBegun = true;
        // Held weakly, so a log-in waiting out its pause does not keep a removed station's entry
        // alive.
        waiting.entry = entry;
        waiting.notBefore = Clock::now() + std::chrono::milliseconds(pauseMs);
        return true;
      }
      case kStationRegisterChannels:
        if (!request.secondText.empty()) client->Register(request.secondText);
        break;
      case kStationUnregisterChannels:
        if (!request.secondText.empty()) client->Unregister(request.secondText);
        break;
      case kStationSendProfile:
        if (!request.wideText.empty()) client->UpdateProfile(request.wideText);
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    if (JEX_Logger* logger = JEX_Logger::Instance()) {
      logger->LogToFile("EngineServer", 300, "Station %u request %d failed: %s", request.station, request.kind,
                        e.what());
    }
  }
  return false;
}

void RemoveStation(const std::shared_ptr<StationEntry>& entry, uint32_t station) {
  if (!entry) return;
  // The abort needs no lock: a call in progress sees it and returns, and only then is the lock free.
  entry->Use([](JEX_IServerInterface& client) { client.Abort(); });
  {
    // Waits for a try in Carry, which holds this same lock during its call.
    std::lock_guard<std::mutex> hold(entry->Lock());
    entry->Close();
  }
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->LogToFile("*JEXServer", 300, "Remove station Id %u", station);
}

void StationRemovals::Start(std::shared_ptr<StationEntry> entry, uint32_t station) {
  JoinFinished();
  // The record is added first and the thread started in place; a list never moves its elements, so
  // the reference stays valid. The lambda's own copy of the entry keeps it alive until the removal
  // ends.
  Removal& removal = m_threads.emplace_back();
  removal.station = station;
  if (!removal.thread.Start("RemoveStation", [entry, station] { RemoveStation(entry, station); })) {
    // The record goes before the removal runs here, so none is left for a thread that never
    // started.
    m_threads.pop_back();
    RemoveStation(entry, station);
  }
}

void StationRemovals::JoinFinished() {
  for (auto it = m_threads.begin(); it != m_threads.end();) {
    // Only finished threads are joined, so Start does not wait for a removal still in progress.
    if (it->thread.Finished()) {
      it->thread.Join();
      it = m_threads.erase(it);
    } else {
      ++it;
    }
  }
}

void StationRemovals::JoinAll() {
  for (Removal& removal : m_threads) removal.thread.Join();
  m_threads.clear();
}

bool StationRemovals::Removing(uint32_t station) const {
  // A finished thread may stay listed until the next join, so the record alone does not count as a
  // running removal.
  return std::any_of(m_threads.begin(), m_threads.end(),
                     [station](const Removal& r) { return r.station == station && !r.thread.Finished(); });
}

}  // namespace pomly::server
