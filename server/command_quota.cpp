// Tickets for the commands clients queue, counted per client connection.
#include "server/command_quota.h"

#include <map>
#include <mutex>

#include "core/logger.h"
#include "platform/com/server_connection.h"

namespace pomly::server {

namespace {

struct ClientCount {
  size_t held = 0;
  uint32_t refused = 0;  // refusals of the burst under way
};

std::mutex g_mutex;
// Only clients with tickets out or a burst under way have an entry.
std::map<uint64_t, ClientCount> g_clients;

void LogQuota(const char* format, auto... args) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->LogToFile("EngineServer", 300, format, args...);
}

void GiveBack(uint64_t connection) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto found = g_clients.find(connection);
  if (found == g_clients.end()) return;
  if (found->second.held != 0) --found->second.held;
  if (found->second.held == 0 && found->second.refused == 0) g_clients.erase(found);
}

}  // namespace

std::shared_ptr<void> TakeCommandTicket(bool& needed) {
  const uint64_t connection = platform::CurrentCallerConnection();
  needed = connection != 0;
  if (!needed) return nullptr;
  uint32_t burst = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ClientCount& count = g_clients[connection];
    if (count.held >= kMaxQueuedCommandsPerClient) {
      if (count.refused++ == 0) {
        LogQuota("Client connection %llu has %zu commands waiting, the most one client may queue: refusing its "
                 "commands",
                 static_cast<unsigned long long>(connection), count.held);
      }
      return nullptr;
    }
    ++count.held;
    burst = std::exchange(count.refused, 0);
  }
  if (burst != 0) {
    LogQuota("Client connection %llu may queue commands again; %u were refused",
             static_cast<unsigned long long>(connection), burst);
  }
  // The ticket is a token whose end gives the place back, whichever way its command leaves the queues.
  return std::shared_ptr<void>(reinterpret_cast<void*>(static_cast<uintptr_t>(connection)),
                               [connection](void*) { GiveBack(connection); });
}

size_t QueuedCommandsOf(uint64_t connection) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto found = g_clients.find(connection);
  return found == g_clients.end() ? 0 : found->second.held;
}

}  // namespace pomly::server
