// CommandQueue operations and the workers' wake signal.
#include "server/command_queue.h"

#include <chrono>

namespace pomly::server {

void CommandWake::Notify() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_epoch;
  }
  m_changed.notify_all();
}

uint64_t CommandWake::Epoch() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_epoch;
}

void CommandWake::WaitFor(uint64_t seen, const std::atomic<bool>& stop, int64_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  auto changed = [&] { return m_epoch != seen || stop.load(); };
  if (timeoutMs < 0) {
    m_changed.wait(lock, changed);
  } else {
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), changed);
  }
}

void CommandQueue::PushBack(std::unique_ptr<CommandRecord> record) {
  if (!record) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.push_back(std::move(record));
    m_size.store(m_records.size(), std::memory_order_relaxed);
  }
  m_wake.Notify();
}

std::unique_ptr<CommandRecord> CommandQueue::PopFront() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_records.empty()) return nullptr;
  std::unique_ptr<CommandRecord> record = std::move(m_records.front());
  m_records.pop_front();
  m_size.store(m_records.size(), std::memory_order_relaxed);
  return record;
}

void CommandQueue::Requeue(std::unique_ptr<CommandRecord> record) {
  if (!record) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (record->pipeKey.HoldsQueue()) {
    m_records.push_front(std::move(record));
  } else {
    m_records.push_back(std::move(record));
  }
  m_size.store(m_records.size(), std::memory_order_relaxed);
}

namespace {

// What a record holds besides its fields goes at once: its texts and its client's ticket.
void LetGoOfHoldings(CommandRecord& record) {
  std::string().swap(record.text1);
  std::string().swap(record.text2);
  std::string().swap(record.text3);
  record.ticket.reset();
}

}  // namespace

void CommandQueue::CancelWhere(const RecordTest& which, const RecordSeen& onCancel) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (std::unique_ptr<CommandRecord>& record : m_records) {
    if (record->type == JEX_COMMAND_NONE || !which(*record)) continue;
    if (onCancel) onCancel(*record);
    record->type = JEX_COMMAND_NONE;
    LetGoOfHoldings(*record);
  }
}

void CommandQueue::CancelPipe(const PipeKey& pipe, const RecordSeen& onCancel) {
  CancelWhere([&pipe](const CommandRecord& record) { return record.pipeKey == pipe; }, onCancel);
}

void CommandQueue::ForEachLive(const RecordSeen& seen) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const std::unique_ptr<CommandRecord>& record : m_records) {
    if (record->type != JEX_COMMAND_NONE) seen(*record);
  }
}

void CommandQueue::EmptyWhere(const RecordTest& which, const RecordSeen& onEmpty) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (std::unique_ptr<CommandRecord>& record : m_records) {
    if (record->type == JEX_COMMAND_NONE || !which(*record)) continue;
    if (onEmpty) onEmpty(*record);
    EmptyCommand(*record);
  }
}

std::string CommandQueue::Dump() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string text;
  for (const std::unique_ptr<CommandRecord>& record : m_records) {
    text += "Pipe[" + std::to_string(record->pipe) + ":" + std::to_string(record->sequenceNumber) + "] CMD[" +
            CommandDumpName(record->type) + "]\n";
  }
  return text;
}

void CommandQueue::Destroy() {
  std::deque<std::unique_ptr<CommandRecord>> records;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    records.swap(m_records);
    m_size.store(0, std::memory_order_relaxed);
  }
  // Destroyed without the mutex: a record's ticket is given back to a ledger with a lock of its own.
}

void EmptyCommand(CommandRecord& record) {
  // A wait executes nothing on either worker; one of no length ends at once and lets the next number come.
  record.type = JEX_COMMAND_WAIT;
  record.waitLength = 0;
  record.owner = 0;
  record.ownerProcess = 0;
  LetGoOfHoldings(record);
}

void RequeueCommand(std::unique_ptr<CommandRecord> record, CommandQueue& queue) { queue.Requeue(std::move(record)); }

void CancelPipeCommands(CommandQueue& queue, const PipeKey& pipe,
                        const std::function<void(const CommandRecord&)>& onCancel) {
  queue.CancelPipe(pipe, onCancel);
}

std::string DumpCommandQueue(const CommandQueue& queue) { return queue.Dump(); }

}  // namespace pomly::server
