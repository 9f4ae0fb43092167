// IJEXEngineServer methods for stations, user profiles, the collector and the commit of viewport bindings.
#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/crc32.h"
#include "core/logger.h"
#include "engine/engine.h"
#include "engine/script_runner.h"
#include "net/server_interface.h"
#include "server/command_quota.h"
#include "server/engine_server.h"
#include "server/engine_server_values.h"

using platform::HRESULT;
using platform::S_FALSE;
using platform::S_OK;

namespace pomly::server {

namespace {

void LogStation(const char* format, auto... args) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Log("EngineServer", 300, format, args...);
}

void LogServer(uint32_t code, const char* format, auto... args) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->LogToFile("EngineServer", code, format, args...);
}

}  // namespace

HRESULT JEXEngineServer::Login(uint32_t hwnd, platform::BSTR serviceUrl, uint32_t* stationId) {
  if (!TextFits(serviceUrl, kMaxUrlListText, "service URL list")) {
    Put(stationId, 0u);
    return S_FALSE;
  }
  const std::string urls = Narrow(serviceUrl);
  const uint32_t named = MakeStringId(urls);
  Put(stationId, named);
  if (ReadyEngine() == nullptr) return S_FALSE;
  // Pages share a station when they log in to the same URL list, and only then: the station made for this text,
  // else the id the text names unless a station of another URL list holds it, else one of its own.
  const std::optional<uint32_t> made = m_controller->StationOfUrls(urls);
  // Another page's window's handle is refused below, held or not.
  std::unordered_set<uint32_t> usedBeyond;
  if (!made) {
    if (JEX_Engine* engine = ReadyEngine()) usedBeyond = engine->StationsUsedBeyondPage(CurrentCaller().connection);
  }
  const bool taken = !made && (m_controller->HasStation(named) ||
                               (!StationIsAnotherPagesWindow(named) && StationIdHeld(named, usedBeyond)));
  const uint32_t station = made ? *made : taken ? UnusedStationId(urls, usedBeyond) : named;
  // A URL whose id is another page's window handle names that page's station, not a service of this one's.
  if (StationIsAnotherPagesWindow(station)) return S_FALSE;
  const uint64_t connection = CurrentCaller().connection;
  const size_t held = connection != 0 ? LoginsHeldBy(connection) : 0;
  if (connection != 0 &&
      (held >= kMaxLoginsPerConnection || (held >= kLoginsFloor && LoginsHeld() >= kMaxLoginsInEngine))) {
    if (m_refusedLogins++ == 0) {
      LogServer(300, "Client connection %llu holds %zu log-ins (the most one connection may hold: %zu; the engine "
                "holds %zu of its %zu): refusing its log-ins", static_cast<unsigned long long>(connection), held,
                kMaxLoginsPerConnection, LoginsHeld(), kMaxLoginsInEngine);
    }
    return S_FALSE;
  }
  if (const uint32_t burst = std::exchange(m_refusedLogins, 0)) {
    LogServer(300, "Log-ins are taken again; %u were refused", burst);
  }
  LogStation("Login to %s ", urls.c_str());
  if (taken) {
    LogServer(300, "Station id %u is held by another service URL list, or still used by what it held: the log-in "
              "to %s gets station %u", named, urls.c_str(), station);
  }
  Put(stationId, station);
  MadeByCaller(hwnd).stations.push_back(station);
  PublishLogins();
  std::shared_ptr<StationEntry> entry = m_controller->FindStation(station);
  const bool newClient = !entry;
  if (!entry) {
    // The client reports through an observer of its own, which stops passing its reports on once the station is
    // taken out: the client lives on until its removal closes it, and the id may be another station's by then.
    auto reports = std::make_shared<StationReports>(*m_controller);
    ICmdObserver* observer = reports.get();
    entry = m_controller->AddStation(station, urls,
                                     m_options.makeStationClient ? m_options.makeStationClient(observer, urls)
                                                                 : std::make_unique<JEXServerInterface>(observer, urls),
                                     std::move(reports));
  }
  if (entry) entry->UseCount().fetch_add(1);
  StationRequest request;
  request.kind = kStationLogin;
  request.station = station;
  request.firstText = ReadDeviceCaps();
  // A log-in whose request was refused keeps its station: the client holds it, and its later requests may go.
  bool queued = QueueStationRequest(std::move(request));
  // A new client of a station whose channels viewports show already (a page logging in again after its Logout,
  // its viewports left as they were) is told of them after its log-in: no viewport change will name them again.
  std::string channels;
  JEX_Engine* engine = ReadyEngine();
  if (newClient && entry && engine != nullptr) {
    for (uint32_t channel : engine->ChannelsOfStation(station)) channels += std::to_string(channel) + ";";
  }
  if (!channels.empty()) {
    LogStation("Register Station ID : %u and Channel ID : %s", station, channels.c_str());
    StationRequest registerRequest;
    registerRequest.kind = kStationRegisterChannels;
    registerRequest.station = station;
    registerRequest.secondText = std::move(channels);
    queued &= QueueStationRequest(std::move(registerRequest));
  }
  return queued ? S_OK : S_FALSE;
}

uint32_t JEXEngineServer::UnusedStationId(const std::string& urls, const std::unordered_set<uint32_t>& usedBeyond) {
  // The same text finds the same ids in the same order: the text with a counter after a line break, which no
  // URL holds, skipping the ids of no station, of every window registered and of every station held.
  for (uint32_t counter = 1;; ++counter) {
    const uint32_t id = MakeStringId(urls + "\n" + std::to_string(counter));
    if (id == kNoId || m_registrations.count(id) != 0 || StationIdHeld(id, usedBeyond)) continue;
    return id;
  }
}

bool JEXEngineServer::StationIdHeld(uint32_t station, const std::unordered_set<uint32_t>& usedBeyond) {
  if (m_controller->HasStation(station) || m_removals.Removing(station)) return true;
  // No page is logged in to the station: what the engine keeps of it (channels registered, variables, the
  // profile) is kept for pages that logged out and show it still, and is not a new station's to take over. The
  // caller's own page logging in again finds its station as it left it.
  return usedBeyond.count(station) != 0;
}

HRESULT JEXEngineServer::Logout(uint32_t stationId) {
  if (ReadyEngine() == nullptr) return S_FALSE;
  // The caller's own log-ins of the station go: another page that logged in to the same station keeps it. A caller
  // that holds none is answered as for a station without an entry.
  EndLogins(CurrentCaller().connection, stationId);
  return S_OK;
}

void JEXEngineServer::EndLogins(uint64_t connection, uint32_t stationId) {
  const auto made = m_made.find(connection);
  if (made == m_made.end()) return;
  int32_t released = 0;
  for (auto& [hwnd, what] : made->second) released += static_cast<int32_t>(std::erase(what.stations, stationId));
  std::erase_if(made->second, [](const auto& window) { return !window.second.registered && window.second.stations.empty(); });
  if (made->second.empty()) m_made.erase(made);
  if (released == 0) return;
  PublishLogins();
  std::shared_ptr<StationEntry> entry = m_controller->FindStation(stationId);
  if (!entry || entry->UseCount().fetch_sub(released) > released) return;
  // The last log-in went: the station is gone for every page at once.
  RetireStation(std::move(entry), stationId);
}

void JEXEngineServer::RetireStation(std::shared_ptr<StationEntry> entry, uint32_t station) {
  // Unlisted here, on the main thread where log-ins list stations: a log-in after this makes a new entry, and the
  // removal can reach no other entry than this one. Its client's reports are dropped from now on.
  m_controller->TakeStation(station);
  entry->UseCount().store(0);
  if (m_stationWorker) m_stationWorker->DropRequestsFor(station);
  // The profile was the logged-in pages' (secrets too): a page that shows the station still keeps no more of it.
  if (JEX_Engine* engine = ReadyEngine()) {
    platform::RecursiveLock hold(engine->GetWindowLock());
    if (StationRecord* record = engine->FindStationRecord(station)) record->ClearProfile();
  }
  // The rest of the removal waits for a request in progress on the entry's lock, so it runs on a removal thread:
  // the caller never waits for a service or command server. The id stays held until it has run.
  m_removals.Start(std::move(entry), station);
}

HRESULT JEXEngineServer::GenerateStationID(platform::BSTR text, uint32_t* id) {
  if (!TextFits(text, kMaxUrlListText, "station text")) {
    Put(id, 0u);
    return S_FALSE;
  }
  if (ReadyEngine() == nullptr) {
    Put(id, 0u);
    return S_FALSE;
  }
  Put(id, MakeStringId(Narrow(text)));
  return S_OK;
}

HRESULT JEXEngineServer::SetUserProfile(uint32_t stationId, platform::BSTR key, platform::BSTR value) {
  if (!TextsFit({{key, kMaxNameText, "profile key"}, {value, kMaxValueText, "profile value"}})) return S_FALSE;
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  // Another page's station is answered as a station without a profile.
  if (!CallerMayNameStation(stationId)) return S_OK;
  const uint64_t connection = CurrentCaller().connection;
  ShareLedger::Taking taking;
  size_t dropped = 0;
  {
    platform::RecursiveLock hold(engine->GetWindowLock());
    StationRecord* record = engine->FindStationRecord(stationId);
    if (record == nullptr) return S_OK;
    const std::map<std::u16string, std::u16string>& profile = record->profile;
    const std::u16string wideKey = Wide(key);
    const std::u16string wideValue = Wide(value);
    // The profile is bounded: every commit sends it whole, and it is built on this thread.
    size_t chars = wideKey.size() + wideValue.size();
    for (const auto& [k, v] : profile) {
      if (k != wideKey) chars += k.size() + v.size();
    }
    const size_t entries = profile.size() + (profile.count(wideKey) == 0 ? 1 : 0);
    static std::atomic<uint32_t> refused{0};
    if (entries > kMaxProfileEntries || chars > kMaxProfileChars) {
      if (refused.fetch_add(1, std::memory_order_relaxed) % 1000 == 0) {
        if (JEX_Logger* logger = JEX_Logger::Instance()) {
          logger->Log("Profile", 300, "SetUserProfile refused: a station's profile holds at most %zu entries of %zu "
                      "characters in all (logged once in 1000)", kMaxProfileEntries, kMaxProfileChars);
        }
      }
      return S_FALSE;
    }
    // Within the station's bound, the entry is the caller's page's: within its share of what all stations' profiles
    // hold, and the engine's bound.
    taking = record->SetProfileValue(connection, wideKey, wideValue, &dropped);
  }
  // Logged outside the window lock, once per burst of refusals.
  if (dropped != 0) LogProfileEntriesDropped(dropped, "to make room past the engine's bound");
  if (taking.burstBegins) {
    const ShareLedger& ledger = StationProfiles();
    LogServer(300, "SetUserProfile refused: client connection %llu holds %zu bytes of profile entries (%s; the "
              "engine holds %zu of its %zu)", static_cast<unsigned long long>(connection),
              ledger.BytesHeldBy(connection),
              taking.verdict == ShareLedger::Verdict::kOwnShare ? "its whole share" : "the engine is full",
              ledger.TotalBytes(), ledger.Bounds().engineBytes);
  } else if (taking.burstEnded != 0) {
    LogServer(300, "SetUserProfile: client connection %llu sets profile entries again; %u were refused",
              static_cast<unsigned long long>(connection), taking.burstEnded);
  }
  return taking.verdict == ShareLedger::Verdict::kTaken ? S_OK : S_FALSE;
}

HRESULT JEXEngineServer::GetUserProfile(uint32_t stationId, platform::BSTR key, platform::BSTR* value) {
  if (!TextFits(key, kMaxNameText, "profile key")) {
    PutWide(value, u"");
    return S_FALSE;
  }
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) {
    PutWide(value, u"");
    return S_FALSE;
  }
  if (!CallerMayNameStation(stationId)) {
    PutNoText(value);
    return S_OK;
  }
  platform::RecursiveLock hold(engine->GetWindowLock());
  auto* profile = engine->FindUserProfile(stationId);
  if (profile == nullptr) {
    PutNoText(value);
    return S_OK;
  }
  const auto found = profile->find(Wide(key));
  PutWide(value, found == profile->end() ? std::u16string() : found->second);
  return S_OK;
}

HRESULT JEXEngineServer::ClearAllUserProfile(uint32_t stationId) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  if (!CallerMayNameStation(stationId)) return S_OK;
  platform::RecursiveLock hold(engine->GetWindowLock());
  if (StationRecord* record = engine->FindStationRecord(stationId)) record->ClearProfile();
  return S_OK;
}

HRESULT JEXEngineServer::CommitUserProfile(uint32_t stationId) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  if (!CallerMayNameStation(stationId)) return S_OK;
  StationRequest request;
  {
    platform::RecursiveLock hold(engine->GetWindowLock());
    auto* profile = engine->FindUserProfile(stationId);
    if (profile == nullptr) return S_OK;
    StationRecord copy(stationId);
    copy.profile = *profile;
    request.wideText = UserProfileToXml(copy);
  }
  request.kind = kStationSendProfile;
  request.station = stationId;
  return QueueStationRequest(std::move(request)) ? S_OK : S_FALSE;
}

HRESULT JEXEngineServer::SendMessageToJexCollector(platform::BSTR urls, platform::BSTR message) {
  if (!TextsFit({{urls, kMaxUrlListText, "collector URL list"}, {message, kMaxFreeText, "collector message"}})) {
    return S_FALSE;
  }
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  // A refusal is the caller's page's to hear of: the windows its connection registered.
  std::vector<uint32_t> pageWindows;
  const auto made = m_made.find(CurrentCaller().connection);
  if (made != m_made.end()) {
    for (const auto& [hwnd, what] : made->second) pageWindows.push_back(hwnd);
  }
  // The page is the sender: its share of the collector's queue, which its scenes' scripts share.
  engine->SendCollectorMessage(Narrow(urls), Narrow(message), pageWindows, CurrentCaller().connection,
                               ScriptClientOf(CurrentCaller().process, CurrentCaller().connection));
  return S_OK;
}

HRESULT JEXEngineServer::CommitViewportChanges(uint32_t hwnd) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  const bool anyStations = std::any_of(m_made.begin(), m_made.end(), [](const auto& byConnection) {
    return std::any_of(byConnection.second.begin(), byConnection.second.end(),
                       [](const auto& window) { return !window.second.stations.empty(); });
  });
  std::vector<ChannelChange> changes;
  if (!engine->CommitViewportChanges(anyStations ? &changes : nullptr)) return S_FALSE;
  bool refused = false;
  for (uint32_t station : WindowStations(hwnd)) {
    std::string unregisterText;
    std::string registerText;
    for (const ChannelChange& change : changes) {
      if (change.stationId != station) continue;
      (change.registerChannel ? registerText : unregisterText) += std::to_string(change.channelId) + ";";
    }
    LogStation("UnRegister Station ID : %u and Channel ID : %s", station, unregisterText.c_str());
    StationRequest unregisterRequest;
    unregisterRequest.kind = kStationUnregisterChannels;
    unregisterRequest.station = station;
    unregisterRequest.secondText = std::move(unregisterText);
    refused |= !QueueStationRequest(std::move(unregisterRequest));
    LogStation("Register Station ID : %u and Channel ID : %s", station, registerText.c_str());
    StationRequest registerRequest;
    registerRequest.kind = kStationRegisterChannels;
    registerRequest.station = station;
    registerRequest.secondText = std::move(registerText);
    refused |= !QueueStationRequest(std::move(registerRequest));
  }
  return refused ? S_FALSE : S_OK;
}

}  // namespace pomly::server
