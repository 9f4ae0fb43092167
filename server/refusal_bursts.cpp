// RefusalBursts: one line for the first refusal of a connection's burst, then counts at most once a period.
#include "server/refusal_bursts.h"

#include <utility>

namespace pomly::server {

namespace {

std::string Connection(uint64_t connection) {
  return connection == 0 ? std::string("the engine's own calls") : "connection " + std::to_string(connection);
}

}  // namespace

std::string RefusalBursts::Refused(uint64_t connection, const std::string& reason, Clock::time_point now) {
  std::lock_guard<std::mutex> hold(m_lock);
  // An existing record is left untouched, so `began` is true only for the first refusal since the
  // connection's last Ended. The record starts with `now` as its last line, so the period runs
  // from that first logged line.
  const auto [found, began] = m_bursts.try_emplace(connection, Burst{now, 0});
  if (began) return reason;
  Burst& burst = found->second;
  ++burst.unlogged;
  // With a one-second period, refusals at 0.0, 0.4 and 1.0 s answer the reason, nothing, then "2
  // more": the count includes the refusal being handled.
  if (now - burst.lastLine < m_period) return std::string();
  const uint64_t count = std::exchange(burst.unlogged, 0);
  burst.lastLine = now;
  return std::to_string(count) + " more " + m_what + " of " + Connection(connection) +
         " were refused since the last line; the latest: " + reason;
}

std::string RefusalBursts::Ended(uint64_t connection) {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto found = m_bursts.find(connection);
  if (found == m_bursts.end()) return std::string();
  const uint64_t count = found->second.unlogged;
  // Erased even when nothing is left to count, so the connection's next refusal is logged whole
  // again.
  m_bursts.erase(found);
  if (count == 0) return std::string();
  return std::to_string(count) + " more " + m_what + " of " + Connection(connection) +
         " were refused since the last line; the burst ended";
}

size_t RefusalBursts::Bursts() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_bursts.size();
}

}  // namespace pomly::server
