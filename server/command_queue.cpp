// CommandQueue operations and the workers' wake signal.
#include "server/command_queue.h"

#include <chrono>
#include <iterator>

#include "engine/script_runner.h"

namespace pomly::server {

// Queued records sit in one of three places: m_first, which is served before the rest; lists per
// client and per holder, served in turns; and m_aside, for records put back because their pipe was
// not ready. PushBack files a record into the turns, PopNext takes one out, Requeue puts it back,
// and DueAgain or BeginRound return set-aside records to the turns. One mutex guards all three
// places. CommandWake is an epoch counter: a waiter passes the epoch it read before looking for
// work, so a notification in between is not lost.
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

// For example, with seen 7 and a Notify that made the epoch 8 before this call, the predicate
// holds at once and nothing sleeps. Setting stop wakes nobody by itself; a Notify must follow it.
// A negative timeout waits without limit.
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
  // The turn keys are fixed at the first push. EmptyCommand may zero the owner later, and the
  // record must still return to the same holder's list.
  if (!record->turnFiled) {
    record->turnFiled = true;
    record->turnHolder = record->owner;
    record->turnClient = ScriptClientOf(record->ownerProcess, record->owner);
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    FileLocked(std::move(record), false);
    StoreSizeLocked();
  }
  m_wake.Notify();
}

// The caller holds the mutex and stores the size afterwards. A key is in m_clients or holders
// exactly once while its map entry exists, and no entry stays without records; PopNext relies on
// both. atFront puts the record first among its holder's, but does not move the holder's turn.
void CommandQueue::FileLocked(std::unique_ptr<CommandRecord> record, bool atFront) {
  const auto [clientAt, newClient] = m_byClient.try_emplace(record->turnClient);
  Client& client = clientAt->second;
  const auto [holderAt, newHolder] = client.byKey.try_emplace(record->turnHolder);
  Records& records = holderAt->second.records;
  // A client or holder that had nothing queued takes its turn after those waiting already.
  if (newClient) m_clients.push_back(record->turnClient);
  if (newHolder) client.holders.push_back(record->turnHolder);
  if (atFront) {
    records.push_front(std::move(record));
  } else {
    records.push_back(std::move(record));
  }
  ++m_filed;
}

void CommandQueue::StoreSizeLocked() {
  m_size.store(m_first.size() + m_filed + m_aside.size(), std::memory_order_relaxed);
}

// Say client A has page a1 with records 1 and 2 and page a2 with 3, and client B has 4: the order
// is 1, 4, 3, 2. Null means nothing can be taken now, though records may still be set aside.
std::unique_ptr<CommandRecord> CommandQueue::PopNext() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::unique_ptr<CommandRecord> record;
  if (!m_first.empty()) {
    record = std::move(m_first.front());
    m_first.pop_front();
  } else if (!m_clients.empty()) {
    const uint64_t clientKey = m_clients.front();
    m_clients.pop_front();
    Client& client = m_byClient.at(clientKey);
    const uint64_t holderKey = client.holders.front();
    client.holders.pop_front();
    const auto holder = client.byKey.find(holderKey);
    record = std::move(holder->second.records.front());
    holder->second.records.pop_front();
    --m_filed;
    // The turn passes, whatever the record turns out to be: the holder and the client go behind the others.
    if (holder->second.records.empty()) {
      client.byKey.erase(holder);
    } else {
      client.holders.push_back(holderKey);
    }
    // client refers into m_byClient, so nothing may use it after this erase.
    if (client.holders.empty()) {
      m_byClient.erase(clientKey);
    } else {
      m_clients.push_back(clientKey);
    }
  }
  StoreSizeLocked();
  return record;
}

// No Notify here, unlike PushBack: the record was just found not ready, and waking for it would
// only have it looked at again. One that holds its queue goes to the front of m_first, so PopNext
// yields it again before any other.
void CommandQueue::Requeue(std::unique_ptr<CommandRecord> record) {
  if (!record) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (record->pipeKey.HoldsQueue()) {
    m_first.push_front(std::move(record));
  } else {
    // Copied first, because the record is null after the move.
    const PipeKey key = record->pipeKey;
    m_aside.push_back(std::move(record));
    m_asideOfPipe[key].push_back(std::prev(m_aside.end()));
  }
  StoreSizeLocked();
}

size_t CommandQueue::DueAgain(const PipeKey& pipe) {
  size_t moved = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_asideOfPipe.find(pipe);
    if (found == m_asideOfPipe.end()) return 0;
    // Back before the records their holders queued since: they came first. Last first, so they keep their order.
    const std::vector<Aside::iterator>& aside = found->second;
    // With 5 and 6 set aside and 7 queued since, 6 is filed first and then 5, giving 5, 6, 7.
    for (auto it = aside.rbegin(); it != aside.rend(); ++it) {
      FileLocked(std::move(**it), true);
      // The move left a null in this slot; it goes under the same lock, since ForEachLocked
      // dereferences every entry.
      m_aside.erase(*it);
    }
    moved = aside.size();
    m_asideOfPipe.erase(found);
    StoreSizeLocked();
  }
  m_wake.Notify();
  return moved;
}

size_t CommandQueue::BeginRound() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Back before the records their holders queued since: they came first. Last first, so they keep their order.
  while (!m_aside.empty()) {
    FileLocked(std::move(m_aside.back()), true);
    m_aside.pop_back();
  }
  // Every iterator kept here pointed into the list just emptied.
  m_asideOfPipe.clear();
  StoreSizeLocked();
  return m_first.size() + m_filed;
}

template <typename Visit>
void CommandQueue::ForEachLocked(Visit visit) const {
  // Visits a holder's records all together, so this is not the order PopNext would give.
  for (const std::unique_ptr<CommandRecord>& record : m_first) visit(*record);
  for (const uint64_t clientKey : m_clients) {
    const Client& client = m_byClient.at(clientKey);
    for (const uint64_t holderKey : client.holders) {
      for (const std::unique_ptr<CommandRecord>& record : client.byKey.at(holderKey).records) visit(*record);
    }
  }
  for (const std::unique_ptr<CommandRecord>& record : m_aside) visit(*record);
}

namespace {

// What a record holds besides its fields goes at once: its texts and its client's ticket.
void LetGoOfHoldings(CommandRecord& record) {
  // Swapping with a temporary releases the buffer, which clear() may keep.
  std::string().swap(record.text1);
  std::string().swap(record.text2);
  std::string().swap(record.text3);
  record.ticket.reset();
}

}  // namespace

// Cancelled records stay in place as JEX_COMMAND_NONE, so turns and counts hold until a worker
// pops them. The callback sees the record before its type and texts go, at most once per record,
// and must not call this queue, whose mutex is held.
void CommandQueue::CancelWhere(const RecordTest& which, const RecordSeen& onCancel) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ForEachLocked([&](CommandRecord& record) {
    if (record.type == JEX_COMMAND_NONE || !which(record)) return;
    if (onCancel) onCancel(record);
    record.type = JEX_COMMAND_NONE;
    LetGoOfHoldings(record);
  });
}

void CommandQueue::CancelPipe(const PipeKey& pipe, const RecordSeen& onCancel) {
  CancelWhere([&pipe](const CommandRecord& record) { return record.pipeKey == pipe; }, onCancel);
}

void CommandQueue::ForEachLive(const RecordSeen& seen) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  ForEachLocked([&](const CommandRecord& record) {
    if (record.type != JEX_COMMAND_NONE) seen(record);
  });
}

// Unlike a cancelled record, an emptied one remains a live command with its pipe and number, so
// later numbers on that pipe can still come due.
void CommandQueue::EmptyWhere(const RecordTest& which, const RecordSeen& onEmpty) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ForEachLocked([&](CommandRecord& record) {
    if (record.type == JEX_COMMAND_NONE || !which(record)) return;
    if (onEmpty) onEmpty(record);
    EmptyCommand(record);
  });
}

std::string CommandQueue::Dump() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string text;
  ForEachLocked([&](const CommandRecord& record) {
    text += "Pipe[" + std::to_string(record.pipe) + ":" + std::to_string(record.sequenceNumber) + "] CMD[" +
            CommandDumpName(record.type) + "]\n";
  });
  return text;
}

void CommandQueue::Destroy() {
  Records first;
  std::map<uint64_t, Client> byClient;
  Aside aside;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    first.swap(m_first);
    byClient.swap(m_byClient);
    aside.swap(m_aside);
    // The swapped list keeps its iterators valid only until it is destroyed at the end of this
    // function, so the index must not outlive it.
    m_asideOfPipe.clear();
    m_clients.clear();
    m_filed = 0;
    m_size.store(0, std::memory_order_relaxed);
  }
  // Destroyed without the mutex: a record's ticket is given back to a ledger with a lock of its own.
}

void EmptyCommand(CommandRecord& record) {
  // A wait executes nothing on either worker; one of no length ends at once and lets the next number come.
  record.type = JEX_COMMAND_WAIT;
  record.waitLength = 0;
  // With no owner left, a later drop by that owner no longer picks this record; its turn keys stay
  // as they were.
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
