// Sequence numbers, the turn check, pipe clears and the worker loops of ImporterThread and CommandThread.
#include "server/command_pipeline.h"

#include <chrono>
#include <exception>
#include <string>

#include "core/error_event_sink.h"
#include "core/logger.h"

namespace pomly::server {

namespace {

// Waits a worker ends in one hold of the pipe mutex, when more are over.
constexpr size_t kWaitsEndedAtOnce = 256;

void LogPipes(const char* format, auto... args) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->LogToFile("EngineServer", 300, format, args...);
}

// Who a pipe counts against, for the log.
std::string HolderName(uint64_t holder) {
  if (holder == kConsoleLines) return "The console";
  if ((holder & kLinesOfStation) != 0) {
    return "The command server of station " + std::to_string(static_cast<uint32_t>(holder));
  }
  return "Client connection " + std::to_string(holder);
}

}  // namespace

CommandPipeline::CommandPipeline(CommandPipelineHooks hooks) : m_hooks(std::move(hooks)) {}

CommandPipeline::~CommandPipeline() { Stop(); }

uint32_t CommandPipeline::Tick() const {
  if (m_hooks.tick) return m_hooks.tick();
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

uint64_t CommandPipeline::ClockLocked() {
  const uint32_t tick = Tick();
  if (!m_clockStarted) {
    m_clockStarted = true;
    m_clock = tick;
  } else if (const int32_t step = static_cast<int32_t>(tick - m_lastTick); step > 0) {
    // Read at least once in every 2^31 ms while anything waits (a worker wakes when the nearest wait ends), so
    // a step forward is never taken for one back. A step back (an injected tick) leaves the clock standing.
    m_clock += static_cast<uint64_t>(step);
  }
  m_lastTick = tick;
  return m_clock;
}

void CommandPipeline::Push(std::unique_ptr<CommandRecord> record) {
  if (!record) return;
  if (record->type == JEX_COMMAND_TAKEIN && m_hooks.takeInQueued) m_hooks.takeInQueued(record->instance);
  CommandQueue& queue = QueueFor(record->type);
  queue.PushBack(std::move(record));
}

uint32_t CommandPipeline::NextSequenceNumber(const PipeKey& pipe) {
  std::lock_guard<std::mutex> lock(m_pipeMutex);
  return m_pipes[pipe].next++;
}

bool CommandPipeline::DrawNumber(CommandRecord& record) {
  ShareLedger::Taking taking;
  size_t held = 0;
  size_t total = 0;
  {
    std::lock_guard<std::mutex> lock(m_pipeMutex);
    auto found = m_pipes.find(record.pipeKey);
    if (found == m_pipes.end() && record.owner != 0) {
      taking = m_pipeShares.Take(record.owner, 0);
      held = m_pipeShares.HeldBy(record.owner);
      total = m_pipeShares.Total();
    }
    if (taking.verdict == ShareLedger::Verdict::kTaken) {
      if (found == m_pipes.end()) {
        found = m_pipes.emplace(record.pipeKey, Pipe{}).first;
        found->second.creator = record.owner;
        found->second.state.pipe = record.pipeKey.Id();
        if (record.owner != 0) FileUnderOwnerLocked(record.owner, record.pipeKey);
      }
      Pipe& pipe = found->second;
      record.pipe = record.pipeKey.Id();
      record.sequenceNumber = static_cast<int32_t>(pipe.next++);
      record.generation = pipe.generation;
      ++pipe.live;
    }
  }
  // Logged without the pipe mutex, which the workers need.
  if (taking.verdict == ShareLedger::Verdict::kOwnShare && taking.burstBegins) {
    LogPipes("%s has %zu pipes, the most one connection may have: refusing its commands on further pipes",
             HolderName(record.owner).c_str(), held);
  } else if (taking.verdict == ShareLedger::Verdict::kEngineFull && taking.burstBegins) {
    LogPipes("%s has %zu pipes while the engine holds %zu, its bound of %zu: refusing its commands on further "
             "pipes past %zu",
             HolderName(record.owner).c_str(), held, total, kMaxPipesInEngine, kPipesFloor);
  } else if (taking.burstEnded != 0) {
    LogPipes("%s may open pipes again; %u commands were refused", HolderName(record.owner).c_str(),
             taking.burstEnded);
  }
  return taking.verdict == ShareLedger::Verdict::kTaken;
}

CommandTurn CommandPipeline::TurnLocked(const CommandRecord& record) {
  auto found = m_pipes.find(record.pipeKey);
  // A record numbered without DrawNumber has no bookkeeping yet: it meets a fresh pipe.
  if (found == m_pipes.end()) found = m_pipes.emplace(record.pipeKey, Pipe{}).first;
  Pipe& pipe = found->second;
  if (record.generation != pipe.generation) return CommandTurn::Stale;

  const bool isWait = record.type == JEX_COMMAND_WAIT;
  const uint32_t number = static_cast<uint32_t>(record.sequenceNumber);
  PipeState& state = pipe.state;
  if (!pipe.started) {
    if (number != 1) return CommandTurn::NotDue;
    pipe.started = true;
    state.pipe = record.pipe;
    state.expected = 1;
  }
  EndWaitLocked(found);
  if (state.state != PipeState::kIdle) return CommandTurn::NotDue;
  if (state.expected != number) return CommandTurn::NotDue;
  ++state.expected;
  if (isWait) {
    BeginWaitLocked(found, record.waitLength, record.owner);
  } else {
    state.state = PipeState::kRunning;
  }
  return CommandTurn::Due;
}

void CommandPipeline::BeginWaitLocked(Pipes::iterator found, uint32_t length, uint64_t owner) {
  Pipe& pipe = found->second;
  PipeState& state = pipe.state;
  state.state = PipeState::kWaiting;
  pipe.waitEnds = ClockLocked() + length;
  state.waitLength = length;
  state.waitStart = m_lastTick;
  state.waitOwner = owner;
  m_waitsByEnd.emplace(pipe.waitEnds, found->first);
  if (owner != 0 && owner != pipe.creator) FileUnderOwnerLocked(owner, found->first);
}

void CommandPipeline::StopWaitLocked(Pipes::iterator found) {
  Pipe& pipe = found->second;
  PipeState& state = pipe.state;
  if (state.state != PipeState::kWaiting) return;
  m_waitsByEnd.erase({pipe.waitEnds, found->first});
  if (state.waitOwner != 0 && state.waitOwner != pipe.creator) UnfileFromOwnerLocked(state.waitOwner, found->first);
  state.state = PipeState::kIdle;
  state.waitLength = 0;
  state.waitStart = 0;
  state.waitOwner = 0;
  pipe.waitEnds = 0;
  DueAgainLocked(found->first);
}

void CommandPipeline::DueAgainLocked(const PipeKey& key) {
  m_importQueue.DueAgain(key);
  m_generalQueue.DueAgain(key);
}

void CommandPipeline::EndWaitLocked(Pipes::iterator found) {
  if (found->second.state.state == PipeState::kWaiting && ClockLocked() >= found->second.waitEnds) {
    StopWaitLocked(found);
  }
}

void CommandPipeline::SettleLocked(Pipes::iterator found) {
  Pipe& pipe = found->second;
  if (pipe.live != 0 || pipe.state.state != PipeState::kIdle) return;
  // Idle and empty: a fresh pipe behaves the same (its next command is number 1, due at once), so nothing of it
  // needs keeping.
  if (pipe.creator != 0) {
    m_pipeShares.GiveBack(pipe.creator, 0);
    UnfileFromOwnerLocked(pipe.creator, found->first);
  }
  m_pipes.erase(found);
}

void CommandPipeline::FileUnderOwnerLocked(uint64_t owner, const PipeKey& key) { m_pipesOfOwner[owner].insert(key); }

void CommandPipeline::UnfileFromOwnerLocked(uint64_t owner, const PipeKey& key) {
  const auto filed = m_pipesOfOwner.find(owner);
  if (filed == m_pipesOfOwner.end()) return;
  filed->second.erase(key);
  if (filed->second.empty()) m_pipesOfOwner.erase(filed);
}

void CommandPipeline::FinishCommand(const CommandRecord& record) {
  {
    std::lock_guard<std::mutex> lock(m_pipeMutex);
    const auto found = m_pipes.find(record.pipeKey);
    if (found != m_pipes.end()) {
      Pipe& pipe = found->second;
      if (pipe.state.state != PipeState::kWaiting) pipe.state.state = PipeState::kIdle;
      EndWaitLocked(found);
      if (pipe.live != 0) --pipe.live;
      // Its next command may have been looked at already: it takes its turn in this round, not the next.
      DueAgainLocked(record.pipeKey);
      SettleLocked(found);
    }
  }
  // The pipe's next command may stand in either queue (or be held by the other worker between its pop and its
  // turn check), so both workers look again.
  Wake();
}

void CommandPipeline::Retire(const CommandRecord& record) {
  std::lock_guard<std::mutex> lock(m_pipeMutex);
  const auto found = m_pipes.find(record.pipeKey);
  if (found == m_pipes.end()) return;
  if (found->second.live != 0) --found->second.live;
  SettleLocked(found);
}

void CommandPipeline::ReleaseImport(const CommandRecord& record) {
  if (m_hooks.unregisterPendingImport) m_hooks.unregisterPendingImport(record.station, record.clientWindow);
}

void CommandPipeline::ReleaseDropped(const CommandRecord& record) {
  if (record.type == JEX_COMMAND_IMPORT) ReleaseImport(record);
  if (record.type == JEX_COMMAND_TAKEIN && m_hooks.takeInDone) m_hooks.takeInDone(record.instance);
}

void CommandPipeline::ClearCommandPipeline(const PipeKey& key) {
  {
    std::lock_guard<std::mutex> lock(m_pipeMutex);
    const auto found = m_pipes.find(key);
    if (found != m_pipes.end()) ResetPipeLocked(found);
    CancelLocked([&key](const CommandRecord& record) { return record.pipeKey == key; });
    if (found != m_pipes.end()) SettleLocked(found);
  }
  Wake();
}

void CommandPipeline::ResetPipeLocked(Pipes::iterator found) {
  if (m_hasImportPipe && m_importPipe == found->first) {
    m_importCancelled.store(true);
    if (m_hooks.abortFetch) m_hooks.abortFetch();
  }
  m_lanes.CancelPipe(found->first);
  StopWaitLocked(found);
  Pipe& pipe = found->second;
  pipe.state.expected = 1;
  pipe.next = 1;
  ++pipe.generation;
  // Its records set aside are stale now: they are retired at their turns, not at the next round.
  DueAgainLocked(found->first);
  // Every record drawn before now is stale: the cancelled ones and one a worker holds (which it retires). A
  // running command is counted until it finishes, and only then may the pipe be let go.
}

void CommandPipeline::CancelLocked(const RecordTest& which) {
  auto release = [this](const CommandRecord& record) { ReleaseDropped(record); };
  m_importQueue.CancelWhere(which, release);
  m_generalQueue.CancelWhere(which, release);
}

void CommandPipeline::DropOwnerCommands(const PipeKey& key, uint64_t owner) {
  {
    std::lock_guard<std::mutex> lock(m_pipeMutex);
    DropOwnerLocked(owner, [&key](const PipeKey& pipe) { return pipe == key; }, {key});
  }
  Wake();
}

void CommandPipeline::DropOwnerCommandsOnWindow(uint32_t window, uint64_t owner) {
  {
    std::lock_guard<std::mutex> lock(m_pipeMutex);
    DropOwnerLocked(
        owner, [window](const PipeKey& pipe) { return pipe.OfWindow(window); },
        PipesOfWindowLocked(window));
  }
  Wake();
}

void CommandPipeline::DropOwnerCommandsEverywhere(uint64_t owner) {
  {
    std::lock_guard<std::mutex> lock(m_pipeMutex);
    std::set<PipeKey> candidates;
    if (owner == 0) {
      // Calls made without a client are filed nowhere.
      for (const auto& [key, pipe] : m_pipes) candidates.insert(candidates.end(), key);
    } else if (const auto filed = m_pipesOfOwner.find(owner); filed != m_pipesOfOwner.end()) {
      candidates = filed->second;
    }
    // The engine's own pipes and the command servers' hold no client's commands.
    DropOwnerLocked(owner, [](const PipeKey& pipe) { return pipe.OfAnyWindow(); },
                    std::move(candidates));
  }
  m_pipeShares.Forget(owner);
  Wake();
}

std::set<PipeKey> CommandPipeline::PipesOfWindowLocked(uint32_t window) const {
  std::set<PipeKey> keys;
  for (auto it = m_pipes.lower_bound(PipeKey::Client(window, 0));
       it != m_pipes.end() && it->first.origin == PipeOrigin::kClient && it->first.window == window; ++it) {
    keys.insert(keys.end(), it->first);
  }
  if (m_pipes.count(PipeKey::Indicator(window)) != 0) keys.insert(PipeKey::Indicator(window));
  return keys;
}

void CommandPipeline::DropOwnerLocked(uint64_t owner, const std::function<bool(const PipeKey&)>& inScope,
                                      std::set<PipeKey> candidates) {
  // One look at both queues: the pipes in scope that hold the owner's commands, and those that hold another's.
  std::set<PipeKey> owned;
  std::set<PipeKey> shared;
  const auto look = [&](const CommandRecord& record) {
    if (!inScope(record.pipeKey)) return;
    (record.owner == owner ? owned : shared).insert(record.pipeKey);
  };
  m_importQueue.ForEachLive(look);
  m_generalQueue.ForEachLive(look);
  // A record a worker holds between its pop and its turn check counts as queued: it is emptied here, or its pipe
  // cleared (the worker then finds it stale).
  for (CommandRecord* held : m_held) {
    if (held != nullptr) look(*held);
  }
  candidates.insert(owned.begin(), owned.end());
  // A pipe that another's wait holds is theirs too, though nothing of theirs is queued on it: it keeps its wait,
  // and the owner's commands behind that wait keep their turns, emptied.
  for (const PipeKey& key : candidates) {
    const auto found = m_pipes.find(key);
    if (found == m_pipes.end() || !inScope(key)) continue;
    const PipeState& state = found->second.state;
    if (state.state == PipeState::kWaiting && state.waitOwner != owner) shared.insert(key);
  }
  std::set<PipeKey> cleared;
  for (const PipeKey& key : candidates) {
    const auto found = m_pipes.find(key);
    if (found == m_pipes.end() || !inScope(key)) continue;
    const Pipe& pipe = found->second;
    const bool ownsWait = pipe.state.state == PipeState::kWaiting && pipe.state.waitOwner == owner;
    if (shared.count(key) != 0) {
      // Others' commands wait behind the owner's: the owner's keep their turns, emptied, and its wait ends.
      if (ownsWait) StopWaitLocked(found);
    } else if (owned.count(key) != 0 || ownsWait || pipe.creator == owner) {
      ResetPipeLocked(found);
      cleared.insert(key);
    }
  }
  auto release = [this](const CommandRecord& record) { ReleaseDropped(record); };
  const auto emptied = [&](const CommandRecord& record) {
    return record.owner == owner && shared.count(record.pipeKey) != 0;
  };
  m_importQueue.EmptyWhere(emptied, release);
  m_generalQueue.EmptyWhere(emptied, release);
  for (CommandRecord* held : m_held) {
    if (held == nullptr || !emptied(*held)) continue;
    release(*held);
    EmptyCommand(*held);
  }
  CancelLocked([&](const CommandRecord& record) { return cleared.count(record.pipeKey) != 0; });
  for (const PipeKey& key : cleared) {
    const auto found = m_pipes.find(key);
    if (found != m_pipes.end()) SettleLocked(found);
  }
  for (const PipeKey& key : shared) {
    const auto found = m_pipes.find(key);
    if (found != m_pipes.end() && candidates.count(key) != 0) SettleLocked(found);
  }
}

void CommandPipeline::ClearWindowPipes(uint32_t window) {
  {
    std::lock_guard<std::mutex> lock(m_pipeMutex);
    const auto ofWindow = [window](const PipeKey& key) { return key.OfWindow(window); };
    const std::set<PipeKey> keys = PipesOfWindowLocked(window);
    for (const PipeKey& key : keys) ResetPipeLocked(m_pipes.find(key));
    CancelLocked([&](const CommandRecord& record) { return ofWindow(record.pipeKey); });
    for (const PipeKey& key : keys) SettleLocked(m_pipes.find(key));
  }
  Wake();
}

void CommandPipeline::ClearStationPipes(uint32_t station) {
  {
    std::lock_guard<std::mutex> lock(m_pipeMutex);
    const auto ofStation = [station](const PipeKey& key) {
      return key.origin == PipeOrigin::kServer && key.window == station;
    };
    std::set<PipeKey> keys;
    for (auto it = m_pipes.lower_bound(PipeKey::Server(station, 0)); it != m_pipes.end() && ofStation(it->first);
         ++it) {
      keys.insert(keys.end(), it->first);
    }
    for (const PipeKey& key : keys) ResetPipeLocked(m_pipes.find(key));
    CancelLocked([&](const CommandRecord& record) { return ofStation(record.pipeKey); });
    for (const PipeKey& key : keys) SettleLocked(m_pipes.find(key));
  }
  Wake();
}

void CommandPipeline::ClearPipeStates() {
  std::lock_guard<std::mutex> lock(m_pipeMutex);
  m_pipes.clear();
  m_waitsByEnd.clear();
  m_pipesOfOwner.clear();
  m_pipeShares.Clear();
}

std::map<PipeKey, uint32_t> CommandPipeline::NextNumbers() const {
  std::lock_guard<std::mutex> lock(m_pipeMutex);
  std::map<PipeKey, uint32_t> copy;
  for (const auto& [key, pipe] : m_pipes) copy.emplace(key, pipe.next);
  return copy;
}

bool CommandPipeline::FindPipeState(const PipeKey& key, PipeState& state) const {
  std::lock_guard<std::mutex> lock(m_pipeMutex);
  const auto found = m_pipes.find(key);
  if (found == m_pipes.end() || !found->second.started) return false;
  state = found->second.state;
  return true;
}

std::vector<uint32_t> CommandPipeline::PipeNumbersOfWindow(uint32_t window) const {
  std::lock_guard<std::mutex> lock(m_pipeMutex);
  std::vector<uint32_t> numbers;
  for (auto it = m_pipes.lower_bound(PipeKey::Client(window, 0));
       it != m_pipes.end() && it->first.origin == PipeOrigin::kClient && it->first.window == window; ++it) {
    numbers.push_back(it->first.number);
  }
  return numbers;
}

size_t CommandPipeline::PipesOf(uint64_t connection) const { return m_pipeShares.HeldBy(connection); }

size_t CommandPipeline::ConnectionPipes() const { return m_pipeShares.Total(); }

size_t CommandPipeline::PipeCount() const {
  std::lock_guard<std::mutex> lock(m_pipeMutex);
  return m_pipes.size();
}

size_t CommandPipeline::WaitingPipes() const {
  std::lock_guard<std::mutex> lock(m_pipeMutex);
  return m_waitsByEnd.size();
}

int64_t CommandPipeline::NearestWaitRemaining() {
  std::lock_guard<std::mutex> lock(m_pipeMutex);
  return NearestWaitRemainingLocked();
}

int64_t CommandPipeline::NearestWaitRemainingLocked() {
  const uint64_t now = ClockLocked();
  size_t ended = 0;
  while (!m_waitsByEnd.empty()) {
    const auto [ends, key] = *m_waitsByEnd.begin();
    if (ends > now) return ended != 0 ? 0 : static_cast<int64_t>(ends - now);
    // Many waits that end together end a slice at a time, so that the mutex goes to the others in between.
    if (ended == kWaitsEndedAtOnce) return 0;
    // Ended with no command of its pipe left to notice: end it here, or the workers would spin on it, and let
    // the pipe go when nothing of it is left.
    const auto found = m_pipes.find(key);
    if (found == m_pipes.end()) {
      m_waitsByEnd.erase(m_waitsByEnd.begin());
      continue;
    }
    StopWaitLocked(found);
    SettleLocked(found);
    ++ended;
  }
  return ended != 0 ? 0 : -1;
}

void CommandPipeline::Start(CommandExecutor importExecutor, CommandExecutor generalExecutor) {
  if (m_running.exchange(true)) return;
  m_stopping.store(false);
  m_importExecutor = std::move(importExecutor);
  m_importerThread = std::thread([this] { RunWorker(m_importQueue, m_importWake, m_importExecutor, true); });
  m_commandThread = std::thread([this, executor = std::move(generalExecutor)] {
    RunWorker(m_generalQueue, m_generalWake, executor, false);
  });
}

void CommandPipeline::Stop() {
  m_stopping.store(true);
  m_running.store(false);
  if (m_hooks.abortFetch) m_hooks.abortFetch();
  Wake();
  if (m_importerThread.joinable()) m_importerThread.join();
  if (m_commandThread.joinable()) m_commandThread.join();
  // No command reaches the lanes now; theirs end cancelled, finished on their pipes.
  m_lanes.Stop();
  m_importQueue.Destroy();
  m_generalQueue.Destroy();
}

void CommandPipeline::Execute(CommandRecord& record, const CommandExecutor& executor, bool importer) {
  bool fetches = importer && (record.type == JEX_COMMAND_IMPORT || record.type == JEX_COMMAND_LOADIMAGE ||
                              record.type == JEX_COMMAND_PLAYLIST_LOAD);
  if (fetches) {
    std::lock_guard<std::mutex> lock(m_pipeMutex);
    m_hasImportPipe = true;
    m_importPipe = record.pipeKey;
    // A clear that landed between the turn check and here has bumped the generation: the command starts cancelled.
    const auto found = m_pipes.find(record.pipeKey);
    const uint32_t generation = found == m_pipes.end() ? 0 : found->second.generation;
    m_importCancelled.store(record.generation != generation);
  }
  // The command's errors go to whoever sent it: its page's window, else its station's windows.
  ScopedErrorAsker asker(ErrorAsker{record.clientWindow, record.station});
  // One catch per command: a throwing executor must neither kill the worker nor leave its pipe running.
  try {
    if (executor) executor(record);
  } catch (const std::exception& fault) {
    if (m_hooks.onFault) m_hooks.onFault(record, fault.what());
  } catch (...) {
    if (m_hooks.onFault) m_hooks.onFault(record, "unknown exception");
  }
  if (fetches) {
    std::lock_guard<std::mutex> lock(m_pipeMutex);
    m_hasImportPipe = false;
    m_importCancelled.store(false);
  }
  // Nothing else lowers the pending-import count; without this the downloading indicator never goes out.
  if (importer && record.type == JEX_COMMAND_IMPORT) ReleaseImport(record);
}

void CommandPipeline::RunOnLane(CommandRecord& record, LaneContext& lane) {
  bool cleared = false;
  {
    // A clear that landed between the turn check and the hand-over has bumped the generation: it starts cancelled.
    std::lock_guard<std::mutex> lock(m_pipeMutex);
    const auto found = m_pipes.find(record.pipeKey);
    cleared = found == m_pipes.end() || found->second.generation != record.generation;
  }
  if (cleared) m_lanes.CancelPipe(record.pipeKey);
  {
    std::unique_lock<FairMutex> role(m_importerRole);
    lane.role = &m_importerRole;
    ScopedErrorAsker asker(ErrorAsker{record.clientWindow, record.station});
    try {
      if (m_importExecutor) m_importExecutor(record);
    } catch (const std::exception& fault) {
      if (m_hooks.onFault) m_hooks.onFault(record, fault.what());
    } catch (...) {
      if (m_hooks.onFault) m_hooks.onFault(record, "unknown exception");
    }
    lane.role = nullptr;
  }
  // Given its lane up: the command runs again later, its pipe still running and its import still pending.
  if (LaneYielded()) return;
  if (record.type == JEX_COMMAND_IMPORT) ReleaseImport(record);
  FinishCommand(record);
}

void CommandPipeline::RunWorker(CommandQueue& queue, CommandWake& wake, const CommandExecutor& executor,
                                bool importer) {
  while (m_running.load()) {
    uint64_t seen = wake.Epoch();
    bool progressed = false;
    // One round looks at each record queued when it began about once, in the queue's turns; a record that is not
    // due waits aside until what held it changes (see CommandQueue::DueAgain) or the next round, and one on the
    // engine's pipe 0 goes back first and ends the round, since it holds everything behind it.
    size_t budget = queue.BeginRound();
    for (size_t i = 0; i < budget && m_running.load(); ++i) {
      CommandRecord*& held = m_held[importer ? 0 : 1];
      std::unique_ptr<CommandRecord> record;
      bool cancelled = false;
      {
        // Popped under the pipe mutex and shown in m_held until its turn check, so that a drop of its owner's
        // commands meanwhile sees it as if it were still queued (see DropOwnerLocked).
        std::lock_guard<std::mutex> lock(m_pipeMutex);
        // Waits that are over end now, however long the round: the commands set aside behind them take their
        // turns in it.
        NearestWaitRemainingLocked();
        record = queue.PopNext();
        cancelled = record && record->type == JEX_COMMAND_NONE;
        if (record && !cancelled) held = record.get();
      }
      if (!record) break;
      if (cancelled) {
        Retire(*record);
        continue;
      }
      if (m_hooks.afterPop) m_hooks.afterPop(*record);
      CommandTurn turn = CommandTurn::NotDue;
      bool holdsQueue = false;
      {
        // A record that is not due goes back under the same hold, so that no drop falls between its turn check
        // and its return to the queue.
        std::lock_guard<std::mutex> lock(m_pipeMutex);
        held = nullptr;
        turn = TurnLocked(*record);
        if (turn == CommandTurn::NotDue) {
          holdsQueue = record->pipeKey.HoldsQueue();
          RequeueCommand(std::move(record), queue);
        }
      }
      if (turn == CommandTurn::Stale) {
        // Its pipe was cleared after the pop: cancelled, as if it had still been queued.
        ReleaseDropped(*record);
        Retire(*record);
        continue;
      }
      if (turn == CommandTurn::NotDue) {
        if (holdsQueue) break;
        continue;
      }
      if (importer && DownloadsOverNetwork(*record)) {
        // Its pipe stays running, so the pipe's later commands keep their turns, while the importer goes on.
        m_lanes.Submit(std::move(record));
        progressed = true;
        continue;
      }
      if (importer) {
        std::lock_guard<FairMutex> role(m_importerRole);
        Execute(*record, executor, importer);
      } else {
        Execute(*record, executor, importer);
      }
      FinishCommand(*record);
      progressed = true;
    }
    if (progressed) continue;
    // Nothing due here: a push or a finished command wakes the worker, and the end of the nearest wait, which may
    // let a pipe's bookkeeping go though nothing of it is queued.
    int64_t timeout = NearestWaitRemaining();
    if (timeout == 0) continue;
    wake.WaitFor(seen, m_stopping, timeout);
  }
}

}  // namespace pomly::server
