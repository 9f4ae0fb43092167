// RefusalBursts: the log lines of a kind of refusal, per client connection, bounded however often a client asks.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace pomly::server {

// A client that keeps asking for what is refused would otherwise write one line per call and push every other line
// out of the log. Per connection, the first refusal of a burst is logged whole; the refusals after it are counted
// and logged as one line with their count at most once a `period`; the burst ends, with a line of the count not
// yet logged, when the connection's next request is taken or the connection goes. Thread-safe: the requests come
// on their callers' connection threads.
class RefusalBursts {
 public:
  using Clock = std::chrono::steady_clock;
  // `what` names the refused requests in the count lines ("high-resolution snapshots").
  explicit RefusalBursts(std::string what, Clock::duration period = std::chrono::seconds(1))
      : m_what(std::move(what)), m_period(period) {}

  // A request of the connection was refused for `reason` (a whole line). Answers the line to log now, or an empty
  // text when the refusal is only counted.
  std::string Refused(uint64_t connection, const std::string& reason, Clock::time_point now = Clock::now());
  // A request of the connection was taken, or the connection went: its burst ends. Answers the line of the count
  // not yet logged, or an empty text.
  std::string Ended(uint64_t connection);
  // Connections in a burst now (one record each, gone with the burst).
  size_t Bursts() const;

 private:
  struct Burst {
    Clock::time_point lastLine;
    uint64_t unlogged = 0;  // refusals since the last line
  };
  const std::string m_what;
  const Clock::duration m_period;
  mutable std::mutex m_lock;  // a leaf
  std::map<uint64_t, Burst> m_bursts;
};

}  // namespace pomly::server
