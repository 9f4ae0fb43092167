// CommandQueue: the owned records of one worker, guarded by its own mutex, and the wake signal the workers wait on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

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

class CommandQueue {
 public:
  explicit CommandQueue(CommandWake& wake) : m_wake(wake) {}
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  void PushBack(std::unique_ptr<CommandRecord> record);
  std::unique_ptr<CommandRecord> PopFront();
  // A popped command that is not due goes back: at the front on the engine's pipe 0 (it keeps blocking what stands
  // behind it), else at the back.
  void Requeue(std::unique_ptr<CommandRecord> record);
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
  CommandWake& m_wake;
  mutable std::mutex m_mutex;
  std::deque<std::unique_ptr<CommandRecord>> m_records;
  std::atomic<size_t> m_size{0};
};

// Makes the record a wait of no length that holds no text or ticket: it keeps its turn and does nothing.
void EmptyCommand(CommandRecord& record);
void RequeueCommand(std::unique_ptr<CommandRecord> record, CommandQueue& queue);
void CancelPipeCommands(CommandQueue& queue, const PipeKey& pipe,
                        const std::function<void(const CommandRecord&)>& onCancel);
std::string DumpCommandQueue(const CommandQueue& queue);

}  // namespace pomly::server
