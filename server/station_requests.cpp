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

size_t StationRequestWorker::RequestBytes(const StationRequest& request) {
  return sizeof(StationRequest) + request.wideText.size() * sizeof(char16_t) + request.firstText.size() +
         request.secondText.size();
}

void StationRequestWorker::GiveBack(const StationRequest& request) {
  if (request.client != 0) m_shares.GiveBack(request.client, RequestBytes(request));
}

bool StationRequestWorker::Queue(StationRequest request) {
  request.client = CurrentCaller().connection;
  if (request.client != 0) {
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
  }
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_queue.push_back(std::move(request));
  }
  m_changed.notify_one();
  bool expected = false;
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
  std::erase_if(m_queue, [this, station](const StationRequest& r) {
    if (r.station != station) return false;
    GiveBack(r);
    return true;
  });
}

size_t StationRequestWorker::QueuedCount() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_queue.size();
}

void StationRequestWorker::Stop() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_running.store(false);
  }
  m_changed.notify_all();
  for (platform::Thread& thread : m_threads) thread.Join();
  std::lock_guard<std::mutex> hold(m_lock);
  m_queue.clear();
  m_shares.Clear();
  m_servedAt.clear();
}

size_t StationRequestWorker::NextRequest() const {
  size_t next = m_queue.size();
  uint64_t nextServedAt = 0;
  std::set<uint32_t> stationsBefore;
  std::set<uint64_t> clientsBefore;
  for (size_t i = 0; i < m_queue.size(); ++i) {
    const StationRequest& request = m_queue[i];
    // The first waiting request of its station and of its connection, neither of which has one in progress.
    const bool stationsFirst = stationsBefore.insert(request.station).second;
    const bool clientsFirst = clientsBefore.insert(request.client).second;
    if (!stationsFirst || !clientsFirst || m_busyStations.count(request.station) != 0 ||
        m_busyClients.count(request.client) != 0) {
      continue;
    }
    const auto served = m_servedAt.find(request.client);
    const uint64_t servedAt = served == m_servedAt.end() ? 0 : served->second;
    if (next == m_queue.size() || servedAt < nextServedAt) {
      next = i;
      nextServedAt = servedAt;
    }
  }
  return next;
}

void StationRequestWorker::Run() {
  for (;;) {
    StationRequest request;
    {
      std::unique_lock<std::mutex> hold(m_lock);
      size_t next = m_queue.size();
      m_changed.wait(hold, [&] { return !m_running.load() || (next = NextRequest()) < m_queue.size(); });
      if (!m_running.load()) return;
      request = std::move(m_queue[next]);
      m_queue.erase(m_queue.begin() + static_cast<std::ptrdiff_t>(next));
      GiveBack(request);
      m_busyStations.insert(request.station);
      m_busyClients.insert(request.client);
      m_servedAt[request.client] = ++m_taken;
    }
    Carry(request);
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_busyStations.erase(request.station);
      m_busyClients.erase(request.client);
      // A connection with nothing waiting is forgotten: the order is kept among those that wait.
      const auto sameClient = [&](const StationRequest& r) { return r.client == request.client; };
      if (std::none_of(m_queue.begin(), m_queue.end(), sameClient)) {
        m_servedAt.erase(request.client);
      }
    }
    m_changed.notify_all();
  }
}

void StationRequestWorker::Carry(const StationRequest& request) {
  std::shared_ptr<StationEntry> entry = m_controller.FindStation(request.station);
  if (!entry) return;  // the station went; its request goes with it
  std::lock_guard<std::mutex> hold(entry->Lock());
  JEX_IServerInterface* client = entry->Client();
  if (client == nullptr) return;
  try {
    switch (request.kind) {
      case kStationLogin:
        client->Login(request.station, request.wideText, request.firstText, kClientVersion, false);
        break;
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
}

void RemoveStation(const std::shared_ptr<StationEntry>& entry, uint32_t station) {
  if (!entry) return;
  // The abort needs no lock: a call in progress sees it and returns, and only then is the lock free.
  entry->Use([](JEX_IServerInterface& client) { client.Abort(); });
  {
    std::lock_guard<std::mutex> hold(entry->Lock());
    entry->Close();
  }
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->LogToFile("*JEXServer", 300, "Remove station Id %u", station);
}

void StationRemovals::Start(std::shared_ptr<StationEntry> entry, uint32_t station) {
  JoinFinished();
  platform::Thread& thread = m_threads.emplace_back();
  if (!thread.Start("RemoveStation", [entry, station] { RemoveStation(entry, station); })) {
    m_threads.pop_back();
    RemoveStation(entry, station);
  }
}

void StationRemovals::JoinFinished() {
  for (auto it = m_threads.begin(); it != m_threads.end();) {
    if (it->Finished()) {
      it->Join();
      it = m_threads.erase(it);
    } else {
      ++it;
    }
  }
}

void StationRemovals::JoinAll() {
  for (platform::Thread& thread : m_threads) thread.Join();
  m_threads.clear();
}

}  // namespace pomly::server
