// Tickets for the commands clients queue, counted per client process.
#include "server/command_quota.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/logger.h"
#include "platform/com/server_connection.h"

namespace pomly::server {

namespace {

struct ClientCount {
  size_t held = 0;
  size_t bytes = 0;
  uint32_t refused = 0;  // refusals of the burst under way
};

std::mutex g_mutex;
// Keyed by the client's process; a client whose process is not known is counted by its connection, with the top
// bit set so that no process number meets it. Only clients with tickets out or a burst under way have an entry.
std::map<uint64_t, ClientCount> g_clients;

thread_local std::optional<Caller> t_caller;

uint64_t ClientKey(const Caller& caller) {
  if (caller.process > 0) return static_cast<uint64_t>(caller.process);
  return (uint64_t{1} << 63) | caller.connection;
}

std::string ClientName(const Caller& caller) {
  if (caller.process > 0) return "Client process " + std::to_string(caller.process);
  return "Client connection " + std::to_string(caller.connection);
}

void LogQuota(const char* format, auto... args) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->LogToFile("EngineServer", 300, format, args...);
}

void GiveBack(uint64_t key, size_t bytes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto found = g_clients.find(key);
  if (found == g_clients.end()) return;
  if (found->second.held != 0) --found->second.held;
  found->second.bytes -= std::min(found->second.bytes, bytes);
  if (found->second.held == 0 && found->second.refused == 0) g_clients.erase(found);
}

}  // namespace

Caller CurrentCaller() {
  if (t_caller) return *t_caller;
  return Caller{platform::CurrentCallerConnection(), platform::CurrentCallerProcess()};
}

ScopedCaller::ScopedCaller(Caller caller) : m_outer(t_caller) { t_caller = caller; }

ScopedCaller::~ScopedCaller() { t_caller = m_outer; }

std::shared_ptr<void> TakeCommandTicket(bool& needed, size_t bytes) {
  const Caller caller = CurrentCaller();
  needed = caller.connection != 0;
  if (!needed) return nullptr;
  const uint64_t key = ClientKey(caller);
  uint32_t burst = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ClientCount& count = g_clients[key];
    if (count.held >= kMaxQueuedCommandsPerClient || count.bytes + bytes > kMaxQueuedCommandBytesPerClient) {
      if (count.refused++ == 0) {
        LogQuota("%s has %zu commands of %zu bytes waiting, the most one client may queue (%zu commands, %zu "
                 "bytes): refusing its commands",
                 ClientName(caller).c_str(), count.held, count.bytes, kMaxQueuedCommandsPerClient,
                 kMaxQueuedCommandBytesPerClient);
      }
      return nullptr;
    }
    ++count.held;
    count.bytes += bytes;
    burst = std::exchange(count.refused, 0);
  }
  if (burst != 0) LogQuota("%s may queue commands again; %u were refused", ClientName(caller).c_str(), burst);
  // The ticket is a token whose end gives the place back, whichever way its command leaves the queues.
  return std::shared_ptr<void>(reinterpret_cast<void*>(static_cast<uintptr_t>(key)),
                               [key, bytes](void*) { GiveBack(key, bytes); });
}

size_t QueuedCommandsOfProcess(int32_t process) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto found = g_clients.find(ClientKey(Caller{0, process}));
  return found == g_clients.end() ? 0 : found->second.held;
}

size_t QueuedCommandBytesOfProcess(int32_t process) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto found = g_clients.find(ClientKey(Caller{0, process}));
  return found == g_clients.end() ? 0 : found->second.bytes;
}

}  // namespace pomly::server
