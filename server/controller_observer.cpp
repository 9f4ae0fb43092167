// JEXController's station map and the command-server client's reports: command lines, channel registrations,
// connections and disconnections.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/logger.h"
#include "engine/engine.h"
#include "interfaces/engine_messages.h"
#include "loader/object_manager.h"
#include "server/command_executors.h"
#include "server/command_quota.h"
#include "server/jex_controller.h"

namespace {

// A station text as an unsigned decimal, read the way strtoul reads it on a 32-bit system: leading space and sign
// allowed, digits up to the first other character, 0 without digits, all ones past the range.
uint32_t StationFromText(const char* text) {
  if (text == nullptr) return 0;
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  if (errno == ERANGE) return 0xffffffffu;
  if (negative) {
    // strtoull negated the value: a magnitude beyond 32 bits is out of range.
    unsigned long long magnitude = 0 - value;
    if (magnitude > 0xffffffffull) return 0xffffffffu;
    return static_cast<uint32_t>(0u - static_cast<uint32_t>(magnitude));
  }
  if (value > 0xffffffffull) return 0xffffffffu;
  return static_cast<uint32_t>(value);
}

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

}  // namespace

// ---- StationReports ----

void StationReports::OnServerCommand(const char* station, const char* line) {
  if (!Detached()) m_controller.OnServerCommand(station, line);
}

void StationReports::OnRegisterChannelResult(const char* station, const char* channel, const char* variable,
                                             bool success) {
  if (!Detached()) m_controller.OnRegisterChannelResult(station, channel, variable, success);
}

void StationReports::OnConnected(const char* station, const char* userId, const char* sessionId) {
  if (!Detached()) m_controller.OnConnected(station, userId, sessionId);
}

void StationReports::OnDisconnected(const char* station) {
  if (!Detached()) m_controller.OnDisconnected(station);
}

void StationReports::OnStationId(uint32_t stationId) {
  if (!Detached()) m_controller.OnStationId(stationId);
}

// ---- StationEntry ----

bool StationEntry::Use(const std::function<void(JEX_IServerInterface&)>& call) {
  JEX_IServerInterface* client = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_useMutex);
    if (m_closing || !m_client) return false;
    client = m_client.get();
    ++m_calls;
  }
  struct Done {
    StationEntry* entry;
    ~Done() {
      std::lock_guard<std::mutex> lock(entry->m_useMutex);
      if (--entry->m_calls == 0) entry->m_useDone.notify_all();
    }
  } done{this};
  call(*client);
  return true;
}

void StationEntry::Close() {
  JEX_IServerInterface* client = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_useMutex);
    m_closing = true;
    client = m_client.get();
  }
  if (client == nullptr) return;
  // The abort ends a reconnect in progress quickly; then no report is inside the client any more.
  client->Abort();
  {
    std::unique_lock<std::mutex> lock(m_useMutex);
    m_useDone.wait(lock, [this] { return m_calls == 0; });
  }
  m_client.reset();
}

// ---- Station map ----

std::shared_ptr<StationEntry> JEXController::AddStation(uint32_t station, std::unique_ptr<JEX_IServerInterface> client) {
  std::shared_ptr<StationEntry> made;
  {
    std::lock_guard<std::mutex> lock(m_stationLock);
    auto found = m_stations.find(station);
    if (found != m_stations.end()) return found->second;
    made = std::make_shared<StationEntry>(std::move(client));
    m_stations.emplace(station, made);
  }
  StationOpens(station);
  return made;
}

std::shared_ptr<StationEntry> JEXController::AddStation(uint32_t station, std::string urls,
                                                        std::unique_ptr<JEX_IServerInterface> client,
                                                        std::shared_ptr<StationReports> reports) {
  std::shared_ptr<StationEntry> made;
  {
    std::lock_guard<std::mutex> lock(m_stationLock);
    auto found = m_stations.find(station);
    if (found != m_stations.end()) {
      // Before its observer may go.
      client.reset();
      return found->second;
    }
    made = std::make_shared<StationEntry>(std::move(client), urls, std::move(reports));
    m_stations.emplace(station, made);
    // One station per URL list: a second one for the same text would be found in place of the first.
    m_stationsByUrls.emplace(std::move(urls), station);
  }
  StationOpens(station);
  return made;
}

void JEXController::StationOpens(uint32_t station) {
  // Its command server is numbered by the station: the server of a station opened anew with the id of one that
  // closed imports as any other.
  if (JexObjectManager* objects = JexObjectManager::Instance()) {
    objects->ClientReturns(pomly::server::LineHolder(true, station));
  }
}

std::optional<uint32_t> JEXController::StationOfUrls(const std::string& urls) const {
  std::lock_guard<std::mutex> lock(m_stationLock);
  auto found = m_stationsByUrls.find(urls);
  if (found == m_stationsByUrls.end()) return std::nullopt;
  return found->second;
}

std::shared_ptr<StationEntry> JEXController::FindStation(uint32_t station) const {
  std::lock_guard<std::mutex> lock(m_stationLock);
  auto found = m_stations.find(station);
  return found == m_stations.end() ? nullptr : found->second;
}

bool JEXController::HasStation(uint32_t station) const {
  std::lock_guard<std::mutex> lock(m_stationLock);
  return m_stations.count(station) != 0;
}

std::shared_ptr<StationEntry> JEXController::TakeStation(uint32_t station) {
  std::shared_ptr<StationEntry> entry;
  {
    std::lock_guard<std::mutex> lock(m_stationLock);
    auto found = m_stations.find(station);
    if (found == m_stations.end()) return nullptr;
    entry = std::move(found->second);
    m_stations.erase(found);
    entry->Detach();
    auto byUrls = m_stationsByUrls.find(entry->Urls());
    if (byUrls != m_stationsByUrls.end() && byUrls->second == station) m_stationsByUrls.erase(byUrls);
  }
  // Its command server's pipes, their waits and the lines queued on them go with it; its client's reports are
  // dropped from before this on.
  m_pipeline->ClearStationPipes(station);
  pomly::server::ForgetServerLineRefusals(station);
  // No load of its command server will take the scenes it imported: their registrations and the records kept for
  // them go (those a page imported as well stay that page's).
  if (JexObjectManager* objects = JexObjectManager::Instance()) {
    objects->ClientGone(pomly::server::LineHolder(true, station));
  }
  return entry;
}

std::vector<uint32_t> JEXController::StationIds() const {
  std::lock_guard<std::mutex> lock(m_stationLock);
  std::vector<uint32_t> ids;
  ids.reserve(m_stations.size());
  for (const auto& [id, entry] : m_stations) ids.push_back(id);
  return ids;
}

void JEXController::CloseAllStations() {
  std::map<uint32_t, std::shared_ptr<StationEntry>> stations;
  {
    std::lock_guard<std::mutex> lock(m_stationLock);
    stations.swap(m_stations);
    m_stationsByUrls.clear();
  }
  for (auto& [id, entry] : stations) entry->Detach();
  for (auto& [id, entry] : stations) {
    std::lock_guard<std::mutex> lock(entry->Lock());
    entry->Close();
  }
}

// ---- ICmdObserver ----

void JEXController::OnServerCommand(const char* stationText, const char* line) {
  uint32_t station = StationFromText(stationText);
  JEX_Logger* logger = JEX_Logger::Instance();
  if (station == 0 && stationText != nullptr && stationText[0] != '*') {
    if (logger != nullptr) logger->Log("*JEXServer", 302, "%u", station);
    return;
  }
  const char* text = line != nullptr ? line : "";
  // The line is counted against its station until the command it queues has run or gone: past the station's
  // share, or its part of the command servers' bound, its lines are refused and no other station's.
  pomly::server::TextCommandSource source;
  source.fromServer = true;
  source.serverStation = station;
  source.lineTicket =
      pomly::server::TakeServerLineTicket(station, sizeof(pomly::server::CommandRecord) + std::strlen(text));
  if (!source.lineTicket) return;
  if (logger != nullptr) logger->Log("*JEXServer", 301, "<%u>%s", station, text);
  RunTextLine(text, std::move(source));
  m_commandCounter.fetch_add(1);
  AppendCommandLog(station, text);
}

void JEXController::OnRegisterChannelResult(const char* stationText, const char* channel, const char* variable,
                                            bool success) {
  JEX_Logger* logger = JEX_Logger::Instance();
  if (!success) {
    if (!Empty(channel) && logger != nullptr) {
      logger->Log("Register", 303, "Result: Failed to register channel %s", channel);
    }
    return;
  }
  if (logger != nullptr) logger->Log("Register", 300, "Result: Successfully register channel %s", channel != nullptr ? channel : "");
  if (!Empty(variable) && m_engine != nullptr) {
    pomly::server::ExecuteSetVarList(*m_engine, StationFromText(stationText), StationFromText(channel), variable);
  }
}

void JEXController::OnConnected(const char* stationText, const char* /*userId*/, const char* sessionId) {
  uint32_t station = StationFromText(stationText);
  if (m_engine != nullptr) m_engine->PostToStationWindows(WM_ENGINE_CONNECTED, station);
  std::shared_ptr<StationEntry> entry = FindStation(station);
  if (!entry) return;
  std::string session = sessionId != nullptr ? sessionId : "";
  entry->Use([&](JEX_IServerInterface& client) { client.SetSessionId(session); });
  // The session id is a credential of the station: only its length goes to the log.
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    logger->Log("Connect", 300, "Station = %s, Session Id length = %zu", stationText != nullptr ? stationText : "",
                session.size());
  }
}

void JEXController::OnDisconnected(const char* stationText) {
  uint32_t station = StationFromText(stationText);
  if (m_engine != nullptr) m_engine->PostToStationWindows(WM_ENGINE_DISCONNECTED, station);
  std::shared_ptr<StationEntry> entry = FindStation(station);
  if (!entry) return;
  std::string text = "Disconnected from stationId " + std::to_string(station);
  JEX_Logger* logger = JEX_Logger::Instance();
  if (logger != nullptr) logger->Log("Server", 306, "%s", text.c_str());
  if (m_engine != nullptr) m_engine->PostStationErrorEvent(station, 306, text);
  bool reconnected = false;
  entry->Use([&](JEX_IServerInterface& client) { reconnected = client.Reconnect(); });
  if (reconnected && logger != nullptr) logger->Log("Server", 300, "Reconnected to stationId %u", station);
}

void JEXController::OnStationId(uint32_t /*stationId*/) {}

bool JEXController::IsStationListed(const char* stationText) const { return HasStation(StationFromText(stationText)); }
