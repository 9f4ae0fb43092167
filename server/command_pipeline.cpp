// Sequence numbers, the turn check, pipe clears and the worker loops of ImporterThread and CommandThread.
#include "server/command_pipeline.h"

#include <chrono>
#include <exception>

namespace pomly::server {

CommandPipeline::CommandPipeline(CommandPipelineHooks hooks) : m_hooks(std::move(hooks)) {}

CommandPipeline::~CommandPipeline() { Stop(); }

uint32_t CommandPipeline::Tick() const {
  if (m_hooks.tick) return m_hooks.tick();
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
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
  std::lock_guard<std::mutex> lock(m_pipeMutex);
  auto found = m_pipes.find(record.pipeKey);
  if (found == m_pipes.end()) {
    if (record.owner != 0) {
      size_t& held = m_pipesOf[record.owner];
      if (held >= kMaxPipesPerConnection) return false;
      ++held;
    }
    found = m_pipes.emplace(record.pipeKey, Pipe{}).first;
    found->second.creator = record.owner;
    found->second.state.pipe = record.pipeKey.Id();
  }
  Pipe& pipe = found->second;
  record.pipe = record.pipeKey.Id();
  record.sequenceNumber = static_cast<int32_t>(pipe.next++);
  record.generation = pipe.generation;
  ++pipe.live;
  return true;
}

CommandTurn CommandPipeline::IsCommandsTurn(const CommandRecord& record) {
  std::lock_guard<std::mutex> lock(m_pipeMutex);
  auto found = m_pipes.find(record.pipeKey);
  // A record numbered without DrawNumber has no bookkeeping yet: it meets a fresh pipe.
  if (found == m_pipes.end()) found = m_pipes.emplace(record.pipeKey, Pipe{}).first;
  Pipe& pipe = found->second;
  if (record.generation != pipe.generation) return CommandTurn::Stale;

  const uint32_t now = Tick();
  const bool isWait = record.type == JEX_COMMAND_WAIT;
  const uint32_t number = static_cast<uint32_t>(record.sequenceNumber);
  PipeState& state = pipe.state;
  if (!pipe.started) {
    if (number != 1) return CommandTurn::NotDue;
    pipe.started = true;
    state.pipe = record.pipe;
    state.expected = 1;
  }
  EndWaitLocked(pipe);
  if (state.state != PipeState::kIdle) return CommandTurn::NotDue;
  if (state.expected != number) return CommandTurn::NotDue;
  ++state.expected;
  if (isWait) {
    state.state = PipeState::kWaiting;
    state.waitLength = record.waitLength;
    state.waitStart = now;
    state.waitOwner = record.owner;
    m_waiting.insert(record.pipeKey);
  } else {
    state.state = PipeState::kRunning;
  }
  return CommandTurn::Due;
}

void CommandPipeline::EndWaitLocked(Pipe& pipe) {
  PipeState& state = pipe.state;
  // Unsigned 32-bit difference: correct across the tick's wrap.
  if (state.state != PipeState::kWaiting || Tick() - state.waitStart < state.waitLength) return;
  state.state = PipeState::kIdle;
  state.waitLength = 0;
  state.waitStart = 0;
  state.waitOwner = 0;
}

void CommandPipeline::SettleLocked(Pipes::iterator found) {
  Pipe& pipe = found->second;
  if (pipe.state.state != PipeState::kWaiting) m_waiting.erase(found->first);
  if (pipe.live != 0 || pipe.state.state != PipeState::kIdle) return;
  // Idle and empty: a fresh pipe behaves the same (its next command is number 1, due at once), so nothing of it
  // needs keeping.
  if (pipe.creator != 0) {
    const auto held = m_pipesOf.find(pipe.creator);
    if (held != m_pipesOf.end() && --held->second == 0) m_pipesOf.erase(held);
  }
  m_pipes.erase(found);
}

void CommandPipeline::FinishCommand(const CommandRecord& record) {
  {
    std::lock_guard<std::mutex> lock(m_pipeMutex);
    const auto found = m_pipes.find(record.pipeKey);
    if (found != m_pipes.end()) {
      Pipe& pipe = found->second;
      if (pipe.state.state != PipeState::kWaiting) pipe.state.state = PipeState::kIdle;
      EndWaitLocked(pipe);
      if (pipe.live != 0) --pipe.live;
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
    if (found != m_pipes.end()) ResetPipeLocked(key, found->second);
    CancelLocked([&key](const CommandRecord& record) { return record.pipeKey == key; });
    if (found != m_pipes.end()) SettleLocked(found);
  }
  Wake();
}

void CommandPipeline::ResetPipeLocked(const PipeKey& key, Pipe& pipe) {
  if (m_hasImportPipe && m_importPipe == key) {
    m_importCancelled.store(true);
    if (m_hooks.abortFetch) m_hooks.abortFetch();
  }
  if (pipe.state.state == PipeState::kWaiting) {
    pipe.state.state = PipeState::kIdle;
    pipe.state.waitLength = 0;
    pipe.state.waitStart = 0;
    pipe.state.waitOwner = 0;
  }
  pipe.state.expected = 1;
  pipe.next = 1;
  ++pipe.generation;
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
    DropOwnerLocked(owner, [&key](const PipeKey& pipe) { return pipe == key; });
  }
  Wake();
}

void CommandPipeline::DropOwnerCommandsOnWindow(uint32_t window, uint64_t owner) {
  {
    std::lock_guard<std::mutex> lock(m_pipeMutex);
    DropOwnerLocked(owner, [window](const PipeKey& pipe) {
      return pipe.origin != PipeOrigin::kEngine && pipe.window == window;
    });
  }
  Wake();
}

void CommandPipeline::DropOwnerCommandsEverywhere(uint64_t owner) {
  {
    std::lock_guard<std::mutex> lock(m_pipeMutex);
    // The engine's own pipes hold no client's commands.
    DropOwnerLocked(owner, [](const PipeKey& pipe) { return pipe.origin != PipeOrigin::kEngine; });
  }
  Wake();
}

void CommandPipeline::DropOwnerLocked(uint64_t owner, const std::function<bool(const PipeKey&)>& inScope) {
  // One look at both queues: the pipes in scope that hold the owner's commands, and those that hold another's.
  std::set<PipeKey> owned;
  std::set<PipeKey> shared;
  const auto look = [&](const CommandRecord& record) {
    if (!inScope(record.pipeKey)) return;
    (record.owner == owner ? owned : shared).insert(record.pipeKey);
  };
  m_importQueue.ForEachLive(look);
  m_generalQueue.ForEachLive(look);
  std::set<PipeKey> cleared;
  for (auto& [key, pipe] : m_pipes) {
    if (!inScope(key)) continue;
    const bool ownsWait = pipe.state.state == PipeState::kWaiting && pipe.state.waitOwner == owner;
    if (shared.count(key) != 0) {
      // Others' commands wait behind the owner's: the owner's keep their turns, emptied, and its wait ends.
      if (ownsWait) {
        pipe.state.state = PipeState::kIdle;
        pipe.state.waitLength = 0;
        pipe.state.waitStart = 0;
        pipe.state.waitOwner = 0;
      }
    } else if (owned.count(key) != 0 || ownsWait || pipe.creator == owner) {
      ResetPipeLocked(key, pipe);
      cleared.insert(key);
    }
  }
  auto release = [this](const CommandRecord& record) { ReleaseDropped(record); };
  const auto emptied = [&](const CommandRecord& record) {
    return record.owner == owner && shared.count(record.pipeKey) != 0;
  };
  m_importQueue.EmptyWhere(emptied, release);
  m_generalQueue.EmptyWhere(emptied, release);
  CancelLocked([&](const CommandRecord& record) { return cleared.count(record.pipeKey) != 0; });
  for (const PipeKey& key : cleared) {
    const auto found = m_pipes.find(key);
    if (found != m_pipes.end()) SettleLocked(found);
  }
  for (const PipeKey& key : shared) {
    const auto found = m_pipes.find(key);
    if (found != m_pipes.end()) SettleLocked(found);
  }
}

void CommandPipeline::ClearWindowPipes(uint32_t window) {
  {
    std::lock_guard<std::mutex> lock(m_pipeMutex);
    const auto ofWindow = [window](const PipeKey& key) {
      return key.origin != PipeOrigin::kEngine && key.window == window;
    };
    std::vector<PipeKey> keys;
    for (auto& [key, pipe] : m_pipes) {
      if (!ofWindow(key)) continue;
      ResetPipeLocked(key, pipe);
      keys.push_back(key);
    }
    CancelLocked([&](const CommandRecord& record) { return ofWindow(record.pipeKey); });
    for (const PipeKey& key : keys) SettleLocked(m_pipes.find(key));
  }
  Wake();
}

void CommandPipeline::ClearPipeStates() {
  std::lock_guard<std::mutex> lock(m_pipeMutex);
  m_pipes.clear();
  m_waiting.clear();
  m_pipesOf.clear();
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

size_t CommandPipeline::PipesOf(uint64_t connection) const {
  std::lock_guard<std::mutex> lock(m_pipeMutex);
  const auto found = m_pipesOf.find(connection);
  return found == m_pipesOf.end() ? 0 : found->second;
}

size_t CommandPipeline::PipeCount() const {
  std::lock_guard<std::mutex> lock(m_pipeMutex);
  return m_pipes.size();
}

int64_t CommandPipeline::NearestWaitRemaining() {
  std::lock_guard<std::mutex> lock(m_pipeMutex);
  const uint32_t now = Tick();
  int64_t nearest = -1;
  for (auto key = m_waiting.begin(); key != m_waiting.end();) {
    const auto found = m_pipes.find(*key);
    const PipeKey waitingKey = *key;
    ++key;
    if (found == m_pipes.end()) {
      m_waiting.erase(waitingKey);
      continue;
    }
    PipeState& state = found->second.state;
    const uint32_t elapsed = now - state.waitStart;
    if (state.state != PipeState::kWaiting || elapsed >= state.waitLength) {
      // Ended with no command of its pipe left to notice: end it here, or the workers would spin on it, and let
      // the pipe go when nothing of it is left.
      EndWaitLocked(found->second);
      SettleLocked(found);
      nearest = 0;
      continue;
    }
    const int64_t remaining = static_cast<int64_t>(state.waitLength - elapsed);
    if (nearest < 0 || remaining < nearest) nearest = remaining;
  }
  return nearest;
}

void CommandPipeline::Start(CommandExecutor importExecutor, CommandExecutor generalExecutor) {
  if (m_running.exchange(true)) return;
  m_stopping.store(false);
  m_importerThread = std::thread([this, executor = std::move(importExecutor)] {
    RunWorker(m_importQueue, m_importWake, executor, true);
  });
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

void CommandPipeline::RunWorker(CommandQueue& queue, CommandWake& wake, const CommandExecutor& executor,
                                bool importer) {
  while (m_running.load()) {
    uint64_t seen = wake.Epoch();
    bool progressed = false;
    // One round looks at each record queued when it began at most once; a not-due record on the engine's pipe 0
    // goes back to the front and ends the round, since it holds everything behind it.
    size_t budget = queue.Size();
    for (size_t i = 0; i < budget && m_running.load(); ++i) {
      std::unique_ptr<CommandRecord> record = queue.PopFront();
      if (!record) break;
      if (record->type == JEX_COMMAND_NONE) {
        Retire(*record);
        continue;
      }
      if (m_hooks.afterPop) m_hooks.afterPop(*record);
      CommandTurn turn = IsCommandsTurn(*record);
      if (turn == CommandTurn::Stale) {
        // Its pipe was cleared after the pop: cancelled, as if it had still been queued.
        ReleaseDropped(*record);
        Retire(*record);
        continue;
      }
      if (turn == CommandTurn::NotDue) {
        bool holdsQueue = record->pipeKey.HoldsQueue();
        RequeueCommand(std::move(record), queue);
        if (holdsQueue) break;
        continue;
      }
      Execute(*record, executor, importer);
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
