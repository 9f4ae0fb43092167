// Tickets for the commands clients queue, counted per client connection under the engine's bound.
#include "server/command_quota.h"

#include <string>

#include "core/logger.h"
#include "platform/com/server_connection.h"
#include "core/share_ledger.h"

namespace pomly::server {

namespace {

// Never destroyed: a ticket may be given back by a record that outlives the program's static objects.
ShareLedger& Tickets() {
  // Initialised once, on the first call, even when several threads arrive together. The pointer
  // has no destructor to run at exit, so a ticket returned late still finds its ledger.
  static ShareLedger* ledger = new ShareLedger({kMaxQueuedCommandsPerConnection, kMaxQueuedCommandBytesPerConnection,
                                                kMaxQueuedCommandsInEngine, kMaxQueuedCommandBytesInEngine,
                                                kQueuedCommandsFloor, kQueuedCommandBytesFloor});
  return *ledger;
}

// A ledger apart from the one for client commands: a station number and a connection number may be
// equal, and one ledger would add their holdings together. It also keeps a flood of server lines
// from using up the bound of the pages' commands.
ShareLedger& LineTickets() {
  static ShareLedger* ledger = new ShareLedger({kMaxQueuedLinesPerStation, kMaxQueuedLineBytesPerStation,
                                                kMaxQueuedServerLinesInEngine, kMaxQueuedServerLineBytesInEngine,
                                                kQueuedCommandsFloor, kQueuedCommandBytesFloor});
  return *ledger;
}

// Empty unless a ScopedCaller lives on this thread; each thread has its own, so standing in for a
// client here changes nothing for calls on other threads.
thread_local std::optional<Caller> t_caller;

// Connection 7 with process 1234 reads "Client connection 7 of process 1234"; with process 0 the
// second part is left out.
std::string ClientName(const Caller& caller) {
  std::string name = "Client connection " + std::to_string(caller.connection);
  if (caller.process > 0) name += " of process " + std::to_string(caller.process);
  return name;
}

// Without a logger instance the line is dropped and the ticket decision stands. The arguments must
// match the printf conversions in type, %zu for a size_t and %u for the burst count.
void LogQuota(const char* format, auto... args) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->LogToFile("EngineServer", 300, format, args...);
}

void LogLines(const char* format, auto... args) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->LogToFile("*JEXServer", 301, format, args...);
}

}  // namespace

// The scoped caller replaces the platform's answer as a whole, so one with connection 0 makes the
// thread count as outside a client's call.
Caller CurrentCaller() {
  if (t_caller) return *t_caller;
  return Caller{platform::CurrentCallerConnection(), platform::CurrentCallerProcess()};
}

// The outer caller is saved before the body overwrites it, so scopes nest. They must end in
// reverse order on the thread that made them, or a wrong caller is put back.
ScopedCaller::ScopedCaller(Caller caller) : m_outer(t_caller) { t_caller = caller; }

ScopedCaller::~ScopedCaller() { t_caller = m_outer; }

// Null alone does not mean refused: the caller must read `needed` too. Null with `needed` false
// means queue without a ticket; null with `needed` true means refuse.
std::shared_ptr<void> TakeCommandTicket(bool& needed, size_t bytes) {
  const Caller caller = CurrentCaller();
  needed = caller.connection != 0;
  if (!needed) return nullptr;
  // The deleter captures this number and `bytes` by value, because the last copy of the ticket may
  // go on a thread with another caller or none, and the give-back must match what was taken.
  const uint64_t connection = caller.connection;
  ShareLedger& tickets = Tickets();
  const ShareLedger::Taking taking = tickets.Take(connection, bytes);
  if (taking.verdict != ShareLedger::Verdict::kTaken) {
    // The figures logged below are read by separate calls after the decision, so they may differ
    // from those it was based on.
    if (taking.burstBegins) {
      if (taking.verdict == ShareLedger::Verdict::kOwnShare) {
        LogQuota("%s has %zu commands of %zu bytes waiting, the most one connection may queue (%zu commands, %zu "
                 "bytes): refusing its commands",
                 ClientName(caller).c_str(), tickets.HeldBy(connection), tickets.BytesHeldBy(connection),
                 kMaxQueuedCommandsPerConnection, kMaxQueuedCommandBytesPerConnection);
      } else {
        LogQuota("%s has %zu commands waiting while the engine holds %zu of %zu bytes, its bound (%zu commands, "
                 "%zu bytes): refusing its commands past %zu",
                 ClientName(caller).c_str(), tickets.HeldBy(connection), tickets.Total(), tickets.TotalBytes(),
                 kMaxQueuedCommandsInEngine, kMaxQueuedCommandBytesInEngine, kQueuedCommandsFloor);
      }
    }
    return nullptr;
  }
  if (taking.burstEnded != 0) {
    LogQuota("%s may queue commands again; %u were refused", ClientName(caller).c_str(), taking.burstEnded);
  }
  // The ticket is a token whose end gives the place back, whichever way its command leaves the queues.
  return std::shared_ptr<void>(reinterpret_cast<void*>(static_cast<uintptr_t>(connection)),
                               [connection, bytes](void*) { Tickets().GiveBack(connection, bytes); });
}

void ForgetCommandRefusals(uint64_t connection) { Tickets().Forget(connection); }

// There is no `needed` here: each line is counted, station 0's too, so null always means refused.
std::shared_ptr<void> TakeServerLineTicket(uint32_t station, size_t bytes) {
  ShareLedger& tickets = LineTickets();
  const ShareLedger::Taking taking = tickets.Take(station, bytes);
  if (taking.verdict != ShareLedger::Verdict::kTaken) {
    if (taking.burstBegins) {
      if (taking.verdict == ShareLedger::Verdict::kOwnShare) {
        LogLines("The command server of station %u has %zu lines of %zu bytes waiting, the most one station may "
                 "queue (%zu lines, %zu bytes): refusing the command server's lines",
                 station, tickets.HeldBy(station), tickets.BytesHeldBy(station), kMaxQueuedLinesPerStation,
                 kMaxQueuedLineBytesPerStation);
      } else {
        LogLines("The command server of station %u has %zu lines waiting while the command servers hold %zu of "
                 "%zu bytes, their bound (%zu lines, %zu bytes): refusing the command server's lines past %zu",
                 station, tickets.HeldBy(station), tickets.Total(), tickets.TotalBytes(),
                 kMaxQueuedServerLinesInEngine, kMaxQueuedServerLineBytesInEngine, kQueuedCommandsFloor);
      }
    }
    return nullptr;
  }
  if (taking.burstEnded != 0) {
    LogLines("The command server of station %u may queue lines again; %u lines were refused", station,
             taking.burstEnded);
  }
  // The pointer is only a non-null mark and is never dereferenced. Without the 1 added, station 0
  // would give a null pointer and its granted ticket would look refused; the deleter still uses
  // the plain station number.
  return std::shared_ptr<void>(reinterpret_cast<void*>(static_cast<uintptr_t>(station) + 1),
                               [station, bytes](void*) { LineTickets().GiveBack(station, bytes); });
}

void ForgetServerLineRefusals(uint32_t station) { LineTickets().Forget(station); }

size_t QueuedLinesOfStation(uint32_t station) { return LineTickets().HeldBy(station); }

size_t QueuedServerLinesInEngine() { return LineTickets().Total(); }

size_t QueuedCommandsOfConnection(uint64_t connection) { return Tickets().HeldBy(connection); }

size_t QueuedCommandBytesOfConnection(uint64_t connection) { return Tickets().BytesHeldBy(connection); }

// Counts ticketed commands only: server lines stand in the other ledger, and commands queued
// without a ticket in neither.
size_t QueuedCommandsInEngine() { return Tickets().Total(); }

size_t QueuedCommandBytesInEngine() { return Tickets().TotalBytes(); }

}  // namespace pomly::server
