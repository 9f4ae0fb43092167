// CommandPipeline: the two command queues, the per-pipe ordering rule and the two worker threads that serve them.
//
// Each worker serves its queue in turns (see CommandQueue): between client processes, the one looked at least
// recently first, then between that process's pages, a page's commands in the order they came, each pipe's in the
// order of its numbers. So a command of a process waits for at most about one command of each other process with
// work queued (and one of each other page of its own process) per turn of its own, not for everything queued
// before it: one page's stream of imports no longer holds another process's import for the whole of its tickets'
// worth (1,024 commands). Each station's command server and the console take turns as processes of their own, and
// the engine's own commands as one more; a command of the engine's pipe 0 that is not due still holds its queue.
// A command looked at before its pipe was ready for it (its pipe's command running on the other worker or on a fetch
// lane, or its wait) takes its turns again as soon as that command finishes or that wait ends, under the same bound
// (see CommandQueue::DueAgain).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include "server/command_queue.h"
#include "server/command_record.h"
#include "server/fair_mutex.h"
#include "server/fetch_lanes.h"
#include "core/share_ledger.h"

namespace pomly::server {

struct PipeState {
  enum : uint32_t { kIdle = 0, kRunning = 1, kWaiting = 2 };
  uint32_t state = kIdle;
  uint32_t pipe = 0;        // the pipe's id
  uint32_t expected = 0;    // the sequence number that is due next
  uint32_t waitLength = 0;  // ms
  uint32_t waitStart = 0;   // tick when the wait began
  uint64_t waitOwner = 0;   // the client connection whose WAIT holds the pipe (0: none, or not a client's)
};

// Pipes one client connection may have bookkeeping for at once: those holding its commands, running one, or held
// by a wait; the pipes of all connections together; and the floor a connection keeps once the engine holds its
// bound (see ShareLedger), the same as its floor of queued commands. A pipe's bookkeeping goes when it is idle and
// holds no command, and with its window; a command that would open one more pipe for a connection past its share,
// or past the engine's bound while the connection holds the floor or more, is refused.
inline constexpr size_t kMaxPipesPerConnection = 1024;
inline constexpr size_t kMaxPipesInEngine = 16384;
inline constexpr size_t kPipesFloor = 16;

// The pipes text lines open (the console's, by their ids, the engine's own; a command server's, its station's
// own) are counted as a client connection's are, against the source of the lines, the command server of a station
// or the console. The holders stand apart from every connection's serial number.
inline constexpr uint64_t kLinesOfStation = uint64_t{1} << 63;  // | the station
inline constexpr uint64_t kConsoleLines = kLinesOfStation | (uint64_t{1} << 32);
constexpr uint64_t LineHolder(bool fromServer, uint32_t station) {
  return fromServer ? kLinesOfStation | station : kConsoleLines;
}
// Whether a record's owner is a client connection (a page), not the engine's own or a source of text lines.
constexpr bool IsClientOwner(uint64_t owner) { return owner != 0 && (owner & kLinesOfStation) == 0; }
// Whether a record's owner is the command server of a station (its lines act on that station's alone).
constexpr bool IsServerLines(uint64_t owner) { return (owner & kLinesOfStation) != 0 && owner != kConsoleLines; }
constexpr uint32_t StationOfLines(uint64_t owner) { return static_cast<uint32_t>(owner); }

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

  uint32_t NextSequenceNumber(const PipeKey& pipe);
  // Draws the pipe's next number into the record and stamps the pipe's generation on it; the record counts on
  // its pipe until a worker is done with it. False (nothing drawn) when the pipe is new and the record's owner
  // may not open one more (the first refusal of a burst, and the end of the burst with its count, are logged).
  bool DrawNumber(CommandRecord& record);
  void FinishCommand(const CommandRecord& record);
  void ClearCommandPipeline(const PipeKey& pipe);
  // Drops the commands that the client connection `owner` queued on the pipe. When no other's command waits on
  // it and no other's wait holds it, the pipe is cleared as by ClearCommandPipeline; else the owner's commands keep
  // their turns, emptied (see CommandQueue::EmptyWhere), a wait of the owner's that holds the pipe ends and
  // another's holds on, so the others' commands behind them still run in order.
  void DropOwnerCommands(const PipeKey& pipe, uint64_t owner);
  // The same for every pipe of the window (its client pipes and its indicator pipe), or of every window; owner 0
  // stands for calls made without a client. The drop everywhere is for a connection that went (its burst of pipe
  // refusals is forgotten too) and looks only at the pipes it opened, holds a wait on or has commands on.
  void DropOwnerCommandsOnWindow(uint32_t window, uint64_t owner);
  void DropOwnerCommandsEverywhere(uint64_t owner);
  // The window is gone: every pipe of it is cleared, and its bookkeeping goes once its cancelled commands have.
  void ClearWindowPipes(uint32_t window);
  // The station is gone: every pipe of its command server is cleared (waits too), and its bookkeeping goes once its
  // cancelled commands have.
  void ClearStationPipes(uint32_t station);
  void RegisterPendingImport(const CommandRecord& record) {
    if (m_hooks.registerPendingImport) m_hooks.registerPendingImport(record.station, record.clientWindow);
  }
  void ClearPipeStates();
  // Copies for status dumps and tests, in key order.
  std::map<PipeKey, uint32_t> NextNumbers() const;
  bool FindPipeState(const PipeKey& pipe, PipeState& state) const;
  // The numbers of the window's client pipes that have bookkeeping now; how many pipes have it, of one
  // connection's, of all connections' and of all; how many are held by a wait.
  std::vector<uint32_t> PipeNumbersOfWindow(uint32_t window) const;
  size_t PipesOf(uint64_t connection) const;
  size_t ConnectionPipes() const;
  size_t PipeCount() const;
  size_t WaitingPipes() const;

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
  // On a fetch lane, the lane's command was cancelled or gave its lane up.
  bool ImportCancelled() const {
    if (const LaneContext* lane = CurrentLane(); lane != nullptr && lane->cancelled != nullptr) {
      return lane->cancelled->load() || LaneYielded() || m_stopping.load();
    }
    return m_importCancelled.load() || m_stopping.load();
  }
  // Import-queue commands in flight on fetch lanes, and the lanes running now.
  size_t CommandsOnLanes() const { return m_lanes.InFlight(); }
  size_t FetchLaneCount() const { return m_lanes.LaneCount(); }
  size_t FetchLaneYields() const { return m_lanes.Yields(); }

 private:
  // The bookkeeping of one pipe: its numbers, and its state once a command of it was due.
  struct Pipe {
    uint32_t next = 1;
    uint32_t generation = 0;
    bool started = false;
    PipeState state;
    uint32_t live = 0;     // records numbered on the pipe that a worker is not done with yet
    uint64_t creator = 0;  // the client connection it is counted against (0: none)
    uint64_t waitEnds = 0;  // while it waits: when the wait ends, on the pipeline's clock (ClockLocked)
  };
  using Pipes = std::map<PipeKey, Pipe>;
  using RecordTest = CommandQueue::RecordTest;

  uint32_t Tick() const;
  // Milliseconds that only ascend, from the 32-bit tick (a tick read again after the wrap counts on past it), so
  // that waits can be kept in the order they end; with the pipe mutex held.
  uint64_t ClockLocked();
  void RunWorker(CommandQueue& queue, CommandWake& wake, const CommandExecutor& executor, bool importer);
  void Execute(CommandRecord& record, const CommandExecutor& executor, bool importer);
  // A command that downloads over the network, run on its holder's fetch lane and finished there.
  void RunOnLane(CommandRecord& record, LaneContext& lane);
  void ReleaseImport(const CommandRecord& record);
  // A worker is done with a record that was not executed (cancelled, or stale).
  void Retire(const CommandRecord& record);
  // With the pipe mutex held: a wait begins (filed by when it ends, and under its owner), stops, or becomes idle
  // when it is over; an idle pipe with no record left loses its bookkeeping (the iterator is then invalid).
  void BeginWaitLocked(Pipes::iterator pipe, uint32_t length, uint64_t owner);
  void StopWaitLocked(Pipes::iterator pipe);
  void EndWaitLocked(Pipes::iterator pipe);
  void SettleLocked(Pipes::iterator pipe);
  // The pipes filed under a client connection: those counted against it and those its wait holds.
  void FileUnderOwnerLocked(uint64_t owner, const PipeKey& key);
  void UnfileFromOwnerLocked(uint64_t owner, const PipeKey& key);
  // The clear of ClearCommandPipeline, with the pipe mutex held, save the queues' records (see CancelWhere).
  void ResetPipeLocked(Pipes::iterator pipe);
  // Cancels the records `which` picks in both queues; with the pipe mutex held.
  void CancelLocked(const RecordTest& which);
  // The drop of DropOwnerCommands for every pipe `inScope` picks, with one pass over the queues; of the pipes
  // with bookkeeping, only `candidates` and those holding the owner's queued commands are looked at.
  void DropOwnerLocked(uint64_t owner, const std::function<bool(const PipeKey&)>& inScope,
                       std::set<PipeKey> candidates);
  // The window's client pipes and its indicator pipe that have bookkeeping.
  std::set<PipeKey> PipesOfWindowLocked(uint32_t window) const;
  // A record dropped unexecuted gives back what its queuing took (pending import, take-in guard).
  void ReleaseDropped(const CommandRecord& record);
  // The turn check of a record a worker popped; with the pipe mutex held.
  CommandTurn TurnLocked(const CommandRecord& record);
  // Ends the waits that are over (a slice of them when many are), looking at no other; -1: no pipe waits; else ms
  // until the nearest wait ends (0: waits just ended, look again).
  int64_t NearestWaitRemaining();
  int64_t NearestWaitRemainingLocked();
  // With the pipe mutex held: what held the pipe's commands has changed (its command finished, its wait ended, it
  // was cleared), so its records set aside in either queue take their turns again at once.
  void DueAgainLocked(const PipeKey& key);

  CommandPipelineHooks m_hooks;
  // One wake per worker: a push wakes only the worker of its queue; what can make a command of either queue due
  // (a finished command, a clear, a stop) wakes both.
  CommandWake m_importWake;
  CommandWake m_generalWake;
  CommandQueue m_importQueue{m_importWake};
  CommandQueue m_generalQueue{m_generalWake};

  mutable std::mutex m_pipeMutex;  // before a queue mutex, never after
  Pipes m_pipes;
  // The pipes held by a wait, in the order their waits end: a worker looks at those whose wait is over and at the
  // next one only, however many wait.
  std::set<std::pair<uint64_t, PipeKey>> m_waitsByEnd;
  // Per client connection, the pipes counted against it or held by its wait, so that the drop of a connection
  // that went touches its own pipes only.
  std::map<uint64_t, std::set<PipeKey>> m_pipesOfOwner;
  // Pipes counted against each client connection (under m_pipeMutex, though it has a lock of its own).
  ShareLedger m_pipeShares{{kMaxPipesPerConnection, SIZE_MAX, kMaxPipesInEngine, SIZE_MAX, kPipesFloor, SIZE_MAX}};
  uint32_t m_lastTick = 0;  // under m_pipeMutex: the clock of ClockLocked
  uint64_t m_clock = 0;
  bool m_clockStarted = false;
  bool m_hasImportPipe = false;  // under m_pipeMutex
  PipeKey m_importPipe;          // under m_pipeMutex

  // Per worker (the importer, then the general one): the record it popped and has not yet checked the turn of,
  // or null (under m_pipeMutex).
  CommandRecord* m_held[2] = {nullptr, nullptr};

  // The importer's role: the cache store, the object manager's tables and scene builds are used by one thread at a
  // time, ImporterThread or a fetch lane between its downloads. A lane lets it go while it downloads. Taken in the
  // order asked (see DownloadWithoutRole), since the importer asks again right after each of its commands.
  FairMutex m_importerRole;
  CommandExecutor m_importExecutor;  // set by Start, before any lane runs
  FetchLanes m_lanes{[this](CommandRecord& record, LaneContext& lane) { RunOnLane(record, lane); },
                     [this](const CommandRecord& record) { ReleaseDropped(record); }};

  std::atomic<bool> m_importCancelled{false};
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_stopping{false};
  std::thread m_importerThread;
  std::thread m_commandThread;
};

}  // namespace pomly::server
