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

uint32_t CommandPipeline::NextSequenceNumber(uint32_t pipe) {
  std::lock_guard<std::mutex> lock(m_pipeMutex);
  PipeNumbers& numbers = m_numbers[pipe];
  return numbers.next++;
}

void CommandPipeline::DrawNumber(CommandRecord& record) {
  std::lock_guard<std::mutex> lock(m_pipeMutex);
  PipeNumbers& numbers = m_numbers[record.pipe];
  record.sequenceNumber = static_cast<int32_t>(numbers.next++);
  record.generation = numbers.generation;
}

CommandTurn CommandPipeline::IsCommandsTurn(const CommandRecord& record) {
  std::lock_guard<std::mutex> lock(m_pipeMutex);
  auto numbers = m_numbers.find(record.pipe);
  uint32_t generation = numbers == m_numbers.end() ? 0 : numbers->second.generation;
  if (record.generation != generation) return CommandTurn::Stale;

  uint32_t now = Tick();
  bool isWait = record.type == JEX_COMMAND_WAIT;
  uint32_t number = static_cast<uint32_t>(record.sequenceNumber);
  auto found = m_states.find(record.pipe);
  if (found == m_states.end()) {
    if (number != 1) return CommandTurn::NotDue;
    PipeState state;
    state.pipe = record.pipe;
    state.expected = 2;
    state.state = isWait ? PipeState::kWaiting : PipeState::kRunning;
    state.waitLength = isWait ? record.waitLength : 0;
    state.waitStart = isWait ? now : 0;
    state.waitOwner = isWait ? record.owner : 0;
    m_states.emplace(record.pipe, state);
    return CommandTurn::Due;
  }
  PipeState& state = found->second;
  // Unsigned 32-bit difference: correct across the tick's wrap.
  if (state.state == PipeState::kWaiting && now - state.waitStart >= state.waitLength) {
    state.state = PipeState::kIdle;
    state.waitLength = 0;
    state.waitStart = 0;
  }
  if (state.state != PipeState::kIdle) return CommandTurn::NotDue;
  if (state.expected != number) return CommandTurn::NotDue;
  ++state.expected;
  if (isWait) {
    state.state = PipeState::kWaiting;
    state.waitLength = record.waitLength;
    state.waitStart = now;
    state.waitOwner = record.owner;
  } else {
    state.state = PipeState::kRunning;
  }
  return CommandTurn::Due;
}

void CommandPipeline::FinishCommand(const CommandRecord& record) {
  {
    std::lock_guard<std::mutex> lock(m_pipeMutex);
    auto found = m_states.find(record.pipe);
    if (found != m_states.end() && found->second.state != PipeState::kWaiting) found->second.state = PipeState::kIdle;
  }
  // The pipe's next command may stand in either queue (or be held by the other worker between its pop and its
  // turn check), so both workers look again.
  Wake();
}

void CommandPipeline::ReleaseImport(const CommandRecord& record) {
  if (m_hooks.unregisterPendingImport) m_hooks.unregisterPendingImport(record.station, record.clientWindow);
}

void CommandPipeline::ReleaseDropped(const CommandRecord& record) {
  if (record.type == JEX_COMMAND_IMPORT) ReleaseImport(record);
  if (record.type == JEX_COMMAND_TAKEIN && m_hooks.takeInDone) m_hooks.takeInDone(record.instance);
}

void CommandPipeline::ClearCommandPipeline(uint32_t pipe) {
  {
    std::lock_guard<std::mutex> lock(m_pipeMutex);
    ClearPipeLocked(pipe);
  }
  Wake();
}

void CommandPipeline::ClearPipeLocked(uint32_t pipe) {
  if (m_hasImportPipe && m_importPipe == pipe) {
    m_importCancelled.store(true);
    if (m_hooks.abortFetch) m_hooks.abortFetch();
  }
  auto state = m_states.find(pipe);
  if (state != m_states.end()) {
    if (state->second.state == PipeState::kWaiting) {
      state->second.state = PipeState::kIdle;
      state->second.waitLength = 0;
      state->second.waitStart = 0;
    }
    state->second.expected = 1;
  }
  auto numbers = m_numbers.find(pipe);
  if (numbers != m_numbers.end()) {
    numbers->second.next = 1;
    ++numbers->second.generation;
  }
  auto release = [this](const CommandRecord& record) { ReleaseDropped(record); };
  CancelPipeCommands(m_importQueue, pipe, release);
  CancelPipeCommands(m_generalQueue, pipe, release);
}

void CommandPipeline::DropOwnerCommands(uint32_t pipe, uint64_t owner) {
  {
    std::lock_guard<std::mutex> lock(m_pipeMutex);
    if (m_importQueue.HoldsOtherOwner(pipe, owner) || m_generalQueue.HoldsOtherOwner(pipe, owner)) {
      auto release = [this](const CommandRecord& record) { ReleaseDropped(record); };
      m_importQueue.EmptyOwned(pipe, owner, release);
      m_generalQueue.EmptyOwned(pipe, owner, release);
      const auto state = m_states.find(pipe);
      if (state != m_states.end() && state->second.state == PipeState::kWaiting && state->second.waitOwner == owner) {
        state->second.state = PipeState::kIdle;
        state->second.waitLength = 0;
        state->second.waitStart = 0;
        state->second.waitOwner = 0;
      }
    } else {
      ClearPipeLocked(pipe);
    }
  }
  Wake();
}

void CommandPipeline::ClearPipeStates() {
  std::lock_guard<std::mutex> lock(m_pipeMutex);
  m_states.clear();
}

std::map<uint32_t, uint32_t> CommandPipeline::NextNumbers() const {
  std::lock_guard<std::mutex> lock(m_pipeMutex);
  std::map<uint32_t, uint32_t> copy;
  for (const auto& [pipe, numbers] : m_numbers) copy.emplace(pipe, numbers.next);
  return copy;
}

bool CommandPipeline::FindPipeState(uint32_t pipe, PipeState& state) const {
  std::lock_guard<std::mutex> lock(m_pipeMutex);
  auto found = m_states.find(pipe);
  if (found == m_states.end()) return false;
  state = found->second;
  return true;
}

int64_t CommandPipeline::NearestWaitRemaining() {
  std::lock_guard<std::mutex> lock(m_pipeMutex);
  uint32_t now = Tick();
  int64_t nearest = -1;
  for (auto& [pipe, state] : m_states) {
    if (state.state != PipeState::kWaiting) continue;
    uint32_t elapsed = now - state.waitStart;
    if (elapsed >= state.waitLength) {
      // Ended with no command of its pipe left to notice: end it here, or the workers would spin on it.
      state.state = PipeState::kIdle;
      state.waitLength = 0;
      state.waitStart = 0;
      nearest = 0;
      continue;
    }
    int64_t remaining = static_cast<int64_t>(state.waitLength - elapsed);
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
    m_importPipe = record.pipe;
    // A clear that landed between the turn check and here has bumped the generation: the command starts cancelled.
    auto numbers = m_numbers.find(record.pipe);
    uint32_t generation = numbers == m_numbers.end() ? 0 : numbers->second.generation;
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
    // One round looks at each record queued when it began at most once; a not-due record on pipe 0 goes back to
    // the front and ends the round, since it holds everything behind it.
    size_t budget = queue.Size();
    for (size_t i = 0; i < budget && m_running.load(); ++i) {
      std::unique_ptr<CommandRecord> record = queue.PopFront();
      if (!record) break;
      if (record->type == JEX_COMMAND_NONE) continue;
      if (m_hooks.afterPop) m_hooks.afterPop(*record);
      CommandTurn turn = IsCommandsTurn(*record);
      if (turn == CommandTurn::Stale) {
        // Its pipe was cleared after the pop: cancelled, as if it had still been queued.
        ReleaseDropped(*record);
        continue;
      }
      if (turn == CommandTurn::NotDue) {
        bool holdsQueue = record->pipe == 0;
        RequeueCommand(std::move(record), queue);
        if (holdsQueue) break;
        continue;
      }
      Execute(*record, executor, importer);
      FinishCommand(*record);
      progressed = true;
    }
    if (progressed) continue;
    // Nothing queued here: only a push can give this worker work, and the push wakes it.
    int64_t timeout = queue.Size() == 0 ? -1 : NearestWaitRemaining();
    if (timeout == 0) continue;
    wake.WaitFor(seen, m_stopping, timeout);
  }
}

}  // namespace pomly::server
