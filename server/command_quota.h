// What one client may leave queued: every command a client's call queues holds a ticket of that client's
// connection until the command has run or gone, each connection within its share and the engine within its bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace pomly::server {

// Commands one client connection (a page) may have waiting at once, and the bytes they may hold (each command
// counted at its record and its texts); the commands of all connections together; and the floor a connection
// keeps once the engine holds its bound (see ShareLedger). A command server's lines are counted the same way per
// station (TakeServerLineTicket); the console's lines and commands queued without a client's call (start-up
// imports, the engine's own) take no ticket.
inline constexpr size_t kMaxQueuedCommandsPerConnection = 1024;
inline constexpr size_t kMaxQueuedCommandBytesPerConnection = 4u * 1024 * 1024;
inline constexpr size_t kMaxQueuedCommandsInEngine = 16384;
inline constexpr size_t kMaxQueuedCommandBytesInEngine = 64u * 1024 * 1024;
inline constexpr size_t kQueuedCommandsFloor = 16;
inline constexpr size_t kQueuedCommandBytesFloor = 16u * 1024;

// The client whose call runs on this thread: the serial number of its connection and its process (0 when the
// kernel did not say); both 0 outside a client's call. The closing of a connection runs as that connection's.
struct Caller {
  uint64_t connection = 0;
  int32_t process = 0;
};
Caller CurrentCaller();

// Makes the calls of this thread count as `caller`'s while it lives (tests stand for clients with it).
class ScopedCaller {
 public:
  explicit ScopedCaller(Caller caller);
  ~ScopedCaller();
  ScopedCaller(const ScopedCaller&) = delete;
  ScopedCaller& operator=(const ScopedCaller&) = delete;

 private:
  std::optional<Caller> m_outer;
};

// A ticket for a command of `bytes` about to be queued by the client whose call runs on this thread: set
// (non-null) when the command may be queued, null when it is refused (the first refusal of a burst, and the end of
// the burst with its count, are logged). `needed` is false outside a client's call: nothing is counted then.
std::shared_ptr<void> TakeCommandTicket(bool& needed, size_t bytes);
// The connection went: its burst of refusals is forgotten (its tickets go with its commands).
void ForgetCommandRefusals(uint64_t connection);

// Lines one station's command server may have waiting at once and their bytes (each counted at a record and the
// line's text), the lines of all stations together, and the floor a station keeps once the command servers hold
// their bound: a server that holds its lines behind a long wait fills its own share, never the others'.
inline constexpr size_t kMaxQueuedLinesPerStation = 1024;
inline constexpr size_t kMaxQueuedLineBytesPerStation = 4u * 1024 * 1024;
inline constexpr size_t kMaxQueuedServerLinesInEngine = 4096;
inline constexpr size_t kMaxQueuedServerLineBytesInEngine = 16u * 1024 * 1024;

// A ticket for a line of `bytes` from the command server of `station`, held by the command the line queues until
// it has run or gone; null when the line is refused (the first refusal of a station's burst, and the end of the
// burst with its count, are logged).
std::shared_ptr<void> TakeServerLineTicket(uint32_t station, size_t bytes);
// The station went (its lines were cleared with its pipes): its burst of refusals is forgotten.
void ForgetServerLineRefusals(uint32_t station);
size_t QueuedLinesOfStation(uint32_t station);
size_t QueuedServerLinesInEngine();

// Tickets, and the bytes they count, held now by one connection and by all (tests and dumps).
size_t QueuedCommandsOfConnection(uint64_t connection);
size_t QueuedCommandBytesOfConnection(uint64_t connection);
size_t QueuedCommandsInEngine();
size_t QueuedCommandBytesInEngine();

}  // namespace pomly::server
