// CommandQueue: the owned records of one worker, served in turns by client process and page, guarded by its own
// mutex, and the wake signal the workers wait on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/command_record.h"

namespace pomly::server {

// Everything that can make a queued command due (a push, a finished command on either queue, a pipe cleared, a
// stop) bumps the epoch; a worker that found nothing due waits for the epoch to move or for its deadline.
class CommandWake {
 public:
  void Notify();
  uint64_t Epoch() const;
  // Returns when the epoch differs from `seen`, `stop` is set, or `timeoutMs` passed (negative: no deadline).
  void WaitFor(uint64_t seen, const std::atomic<bool>& stop, int64_t timeoutMs);

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_epoch = 0;
};

// The records are served in turns, not in the order they came: first between clients, the process at the other
// end of a page's connection (a browser's pages are one client; a page whose process is not known, each station's
// command server, the console and the engine's own commands are clients of their own), the one looked at least
// recently first; then between that client's holders (its pages' connections), likewise; a holder's records in the
// order they came. So a record of a client that has work queued waits for at most one record of each other client
// with work before its own client's turn, however many records the others hold (each client within the tickets of
// command_quota.h, as before), and within its client for at most one of each other page of that client. A pipe's
// order is its numbers' (see CommandPipeline), which every turn keeps: a record that is not due when its turn
// comes is set aside and its holder's turn passes. What makes a set-aside record due (the command before it on its
// pipe finished, on a worker or a fetch lane, its pipe's wait ended, its pipe was cleared) hands that pipe's
// set-aside records back to their holders at once (DueAgain), ahead of their holders' later records and in the
// order they were set aside, and wakes the worker: a record that became due waits for the command the worker runs
// now and then for at most one record of each other client with work queued (and one of each other page of its own
// client) before its turn, as a newly queued one does, never for the rest of a round.
class CommandQueue {
 public:
  explicit CommandQueue(CommandWake& wake) : m_wake(wake) {}
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Files the record under its client and holder (from its owner, kept however the record changes later) at the
  // back of its holder's records.
  void PushBack(std::unique_ptr<CommandRecord> record);
  // The next record by turns (a record of the engine's pipe 0 put back first); null when none is left this round.
  std::unique_ptr<CommandRecord> PopNext();
  // A popped command that is not due goes back: first of all on the engine's pipe 0 (it keeps blocking what stands
  // behind it), else set aside until it may be due again (DueAgain) or the next round begins.
  void Requeue(std::unique_ptr<CommandRecord> record);
  // What held the pipe's commands has changed: its records set aside go back before the later ones of their
  // holders, taking their turns in this round, and the worker wakes. Answers how many went back.
  size_t DueAgain(const PipeKey& pipe);
  // A worker's round begins: the records set aside go back before the later ones of their holders. Answers the
  // records queued.
  size_t BeginRound();
  using RecordTest = std::function<bool(const CommandRecord&)>;
  using RecordSeen = std::function<void(const CommandRecord&)>;
  // Marks every live queued record that `which` picks cancelled (type 0); `onCancel` sees each one first, once. A
  // cancelled record lets go of its texts and its client's ticket at once, though it leaves the queue only when
  // popped.
  void CancelWhere(const RecordTest& which, const RecordSeen& onCancel);
  void CancelPipe(const PipeKey& pipe, const RecordSeen& onCancel);
  // Calls `seen` for every live queued record (under the queue's mutex: it must not come back here).
  void ForEachLive(const RecordSeen& seen) const;
  // Empties every live record that `which` picks into a wait of no length: it keeps its turn, so the pipe's later
  // commands still come, but does nothing and holds no text or ticket. `onEmpty` sees each one first, once.
  void EmptyWhere(const RecordTest& which, const RecordSeen& onEmpty);
  // One "Pipe[p:n] CMD[name]" line per record, front to back.
  std::string Dump() const;
  // Destroys every queued record unexecuted.
  void Destroy();
  // Read without the mutex by the engine's queue waits and the status dumps.
  size_t Size() const { return m_size.load(std::memory_order_relaxed); }

 private:
  using Records = std::deque<std::unique_ptr<CommandRecord>>;
  // Set aside in the order they were looked at, and found by pipe without a walk over the others.
  using Aside = std::list<std::unique_ptr<CommandRecord>>;
  struct Holder {
    Records records;
  };
  struct Client {
    std::deque<uint64_t> holders;  // those with records, in turn order
    std::map<uint64_t, Holder> byKey;
  };

  // With m_mutex held.
  void FileLocked(std::unique_ptr<CommandRecord> record, bool atFront);
  // Every record, in the order the turns would reach them (the records own what they point at, so the walk may
  // change them in place).
  template <typename Visit>
  void ForEachLocked(Visit visit) const;
  void StoreSizeLocked();

  CommandWake& m_wake;
  mutable std::mutex m_mutex;
  Records m_first;                 // records of pipe 0 put back, served before any turn
  std::deque<uint64_t> m_clients;  // those with records, in turn order
  std::map<uint64_t, Client> m_byClient;
  Aside m_aside;  // looked at, not due
  std::map<PipeKey, std::vector<Aside::iterator>> m_asideOfPipe;  // m_aside by pipe, each in m_aside's order
  size_t m_filed = 0;  // records under the clients
  std::atomic<size_t> m_size{0};
};

// Makes the record a wait of no length that holds no text or ticket: it keeps its turn and does nothing.
void EmptyCommand(CommandRecord& record);
void RequeueCommand(std::unique_ptr<CommandRecord> record, CommandQueue& queue);
void CancelPipeCommands(CommandQueue& queue, const PipeKey& pipe,
                        const std::function<void(const CommandRecord&)>& onCancel);
std::string DumpCommandQueue(const CommandQueue& queue);

}  // namespace pomly::server
