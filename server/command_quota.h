// What one client may leave queued: every command a client's call queues holds a ticket of that client until
// the command has run or gone, and a client holding its full number of tickets gets no more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pomly::server {

// Commands one client connection may have waiting at once. A command server's lines have a bound of their own
// (on both queues together); commands queued without a client's call (start-up imports, the engine's own) take
// no ticket.
inline constexpr size_t kMaxQueuedCommandsPerClient = 1024;

// A ticket for a command about to be queued by the client whose call runs on this thread: set (non-null) when
// the command may be queued, null when it is refused (the first refusal of a burst, and the end of the burst
// with its count, are logged). `needed` is false outside a client's call: nothing is counted then.
std::shared_ptr<void> TakeCommandTicket(bool& needed);

// Tickets held now by the client of a connection (tests and dumps).
size_t QueuedCommandsOf(uint64_t connection);

}  // namespace pomly::server
