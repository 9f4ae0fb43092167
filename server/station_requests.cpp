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
    // A worker that cannot be started leaves the requests queued; they go with the object.
    if (!m_thread.Start("StationRequest", [this] { Run(); })) m_running.store(false);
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
  m_thread.Join();
  std::lock_guard<std::mutex> hold(m_lock);
  m_queue.clear();
  m_shares.Clear();
}

void StationRequestWorker::Run() {
  for (;;) {
    StationRequest request;
    {
      std::unique_lock<std::mutex> hold(m_lock);
      // Waits for work instead of polling every millisecond; the order stays that of the queue.
      m_changed.wait(hold, [this] { return !m_running.load() || !m_queue.empty(); });
      if (!m_running.load()) return;
      request = std::move(m_queue.front());
      m_queue.pop_front();
      GiveBack(request);
    }
    Carry(request);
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
