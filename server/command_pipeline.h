// CommandPipeline: the two command queues, the per-pipe ordering rule and the two worker threads that serve them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/command_queue.h"
#include "server/command_record.h"

namespace pomly::server {

struct PipeState {
  enum : uint32_t { kIdle = 0, kRunning = 1, kWaiting = 2 };
  uint32_t state = kIdle;
  uint32_t pipe = 0;
  uint32_t expected = 0;    // the sequence number that is due next
  uint32_t waitLength = 0;  // ms
  uint32_t waitStart = 0;   // tick when the wait began
  uint64_t waitOwner = 0;   // the client connection whose WAIT holds the pipe (0: none, or not a client's)
};

enum class CommandTurn { Due, NotDue, Stale };

using CommandExecutor = std::function<void(CommandRecord&)>;

// What the pipeline needs of the world around it; every member may be left empty.
struct CommandPipelineHooks {
  // Millisecond tick count (wraps at 2^32). Empty: the steady clock.
  std::function<uint32_t()> tick;
  // An IMPORT registers its pending import before the importer can see it.
  std::function<void(uint32_t station, uint32_t clientWindow)> registerPendingImport;
  // A cancelled or stale IMPORT gives its pending-import record back, so the downloading indicator stops waiting.
  std::function<void(uint32_t station, uint32_t clientWindow)> unregisterPendingImport;
  // A TAKEIN was queued, and it has run or was dropped: the scene limit leaves its instance alone in between.
  std::function<void(uint32_t instance)> takeInQueued;
  std::function<void(uint32_t instance)> takeInDone;
  // Stops a fetch under way (the file loader's abort flag).
  std::function<void()> abortFetch;
  // Called by a worker between popping a record and its turn check (tests make a clear land exactly there).
  std::function<void(const CommandRecord&)> afterPop;
  // Told about a command that threw; the command still finishes.
  std::function<void(const CommandRecord&, const char* what)> onFault;
};

class CommandPipeline {
 public:
  explicit CommandPipeline(CommandPipelineHooks hooks = {});
  ~CommandPipeline();
  CommandPipeline(const CommandPipeline&) = delete;
  CommandPipeline& operator=(const CommandPipeline&) = delete;

  CommandQueue& ImportQueue() { return m_importQueue; }
  CommandQueue& GeneralQueue() { return m_generalQueue; }
  // The queue its type belongs to.
  CommandQueue& QueueFor(int32_t type) { return IsImportQueueType(type) ? m_importQueue : m_generalQueue; }
  void Push(std::unique_ptr<CommandRecord> record);

  uint32_t NextSequenceNumber(uint32_t pipe);
  // Draws the pipe's next number into the record and stamps the pipe's generation on it.
  void DrawNumber(CommandRecord& record);
  CommandTurn IsCommandsTurn(const CommandRecord& record);
  void FinishCommand(const CommandRecord& record);
  void ClearCommandPipeline(uint32_t pipe);
  // Drops the commands that the client connection `owner` queued on the pipe. When no other's command waits on
  // it, the pipe is cleared as by ClearCommandPipeline; else the owner's commands keep their turns, emptied (see
  // CommandQueue::EmptyOwned), and a wait of the owner's that holds the pipe ends, so the others' commands behind
  // them still run in order.
  void DropOwnerCommands(uint32_t pipe, uint64_t owner);
  void RegisterPendingImport(const CommandRecord& record) {
    if (m_hooks.registerPendingImport) m_hooks.registerPendingImport(record.station, record.clientWindow);
  }
  void ClearPipeStates();
  // Copies for status dumps, in ascending pipe order.
  std::map<uint32_t, uint32_t> NextNumbers() const;
  bool FindPipeState(uint32_t pipe, PipeState& state) const;

  // Starts ImporterThread and CommandThread; Stop clears the running flag, joins both and destroys what is queued.
  void Start(CommandExecutor importExecutor, CommandExecutor generalExecutor);
  void Stop();
  bool Running() const { return m_running.load(); }
  // Wakes the workers (a test that advanced its injected tick calls it).
  void Wake() {
    m_importWake.Notify();
    m_generalWake.Notify();
  }

  // Import executors check this before every fetch: the running import's pipe was cleared, or the workers stop.
  bool ImportCancelled() const { return m_importCancelled.load() || m_stopping.load(); }

 private:
  struct PipeNumbers {
    uint32_t next = 1;
    uint32_t generation = 0;
  };

  uint32_t Tick() const;
  void RunWorker(CommandQueue& queue, CommandWake& wake, const CommandExecutor& executor, bool importer);
  void Execute(CommandRecord& record, const CommandExecutor& executor, bool importer);
  void ReleaseImport(const CommandRecord& record);
  // The clear of ClearCommandPipeline, with the pipe mutex held; the caller wakes the workers after.
  void ClearPipeLocked(uint32_t pipe);
  // A record dropped unexecuted gives back what its queuing took (pending import, take-in guard).
  void ReleaseDropped(const CommandRecord& record);
  // -1: no pipe waits; else ms until the nearest WAIT ends (0: one just ended, look again).
  int64_t NearestWaitRemaining();

  CommandPipelineHooks m_hooks;
  // One wake per worker: a push wakes only the worker of its queue; what can make a command of either queue due
  // (a finished command, a clear, a stop) wakes both.
  CommandWake m_importWake;
  CommandWake m_generalWake;
  CommandQueue m_importQueue{m_importWake};
  CommandQueue m_generalQueue{m_generalWake};

  mutable std::mutex m_pipeMutex;  // before a queue mutex, never after
  std::map<uint32_t, PipeState> m_states;
  std::map<uint32_t, PipeNumbers> m_numbers;
  bool m_hasImportPipe = false;  // under m_pipeMutex
  uint32_t m_importPipe = 0;     // under m_pipeMutex

  std::atomic<bool> m_importCancelled{false};
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_stopping{false};
  std::thread m_importerThread;
  std::thread m_commandThread;
};

}  // namespace pomly::server
