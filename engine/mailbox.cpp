// EventMailbox and ClientMessageQueue: first-in first-out queues bounded by count and bytes, each under a leaf lock.
#include "engine/mailbox.h"

#include <algorithm>
#include <utility>

#include "core/logger.h"

namespace {

// Once per burst, so that a client that never pulls cannot flood the log.
void LogOverflow(const char* what) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    logger->LogToFile("Engine", 1, "%s is full: the oldest entries are dropped", what);
  }
}

void LogRefused(const char* what, size_t bytes) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    logger->LogToFile("Engine", 1, "%s refuses a text of %zu bytes", what, bytes);
  }
}

}  // namespace

// A text over the size limit is refused without touching the queue. Another is appended first, and
// then the oldest entries go until both the count and the byte bound hold. The log decision is
// made under the lock and carried out after it.
void EventMailbox::Push(uint32_t clientWindow, std::string text) {
  bool logNow = false;
  // Measured before the text is moved into the queue, because the size is needed again for the log
  // choice at the end.
  const size_t bytes = text.size();
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (bytes > kMailboxTextBytes) {
      logNow = !m_overflowLogged;
      m_overflowLogged = true;
    } else {
      m_bytes += bytes;
      m_texts.push_back(Entry{clientWindow, std::move(text)});
      while (m_texts.size() > kMailboxBound || m_bytes > kMailboxRowBytes) {
        Erase(m_texts.begin());
        // Read after the erase, which may itself have ended the burst and cleared the mark.
        logNow = logNow || !m_overflowLogged;
        m_overflowLogged = true;
      }
    }
  }
  // The lock is a leaf: log outside it.
  if (!logNow) return;
  if (bytes > kMailboxTextBytes) {
    LogRefused(m_name, bytes);
  } else {
    LogOverflow(m_name);
  }
}

// The caller holds the lock. The burst mark is cleared only once count and bytes are both down to
// half their bounds, so a queue hovering at its limit does not log on each push.
void EventMailbox::Erase(std::deque<Entry>::iterator at) {
  m_bytes -= at->text.size();
  m_texts.erase(at);
  if (m_texts.size() <= kMailboxBound / 2 && m_bytes <= kMailboxRowBytes / 2) m_overflowLogged = false;
}

std::string EventMailbox::Front() const {
  std::lock_guard<std::mutex> hold(m_lock);
  // Returns a copy, and an empty string for an empty mailbox. Front and Pop lock separately; Take
  // reads and removes under one lock.
  return m_texts.empty() ? std::string() : m_texts.front().text;
}

// Takes the oldest entry whose window the predicate accepts and leaves the rest in order. The
// predicate runs under the lock, so it must not call back into this mailbox.
std::optional<std::string> EventMailbox::Take(const std::function<bool(uint32_t)>& mine, uint32_t* takenFor) {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto found =
      std::find_if(m_texts.begin(), m_texts.end(), [&](const Entry& entry) { return mine(entry.clientWindow); });
  if (found == m_texts.end()) return std::nullopt;
  if (takenFor != nullptr) *takenFor = found->clientWindow;
  std::string text;
  text.swap(found->text);
  // The swap has emptied the entry, so its bytes are subtracted here; Erase then subtracts 0.
  // Without this line the total would keep counting a text that has left.
  m_bytes -= text.size();
  Erase(found);  // the emptied entry
  return text;
}

void EventMailbox::Pop() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_texts.empty()) Erase(m_texts.begin());
}

void EventMailbox::DropFor(uint32_t clientWindow) {
  std::lock_guard<std::mutex> hold(m_lock);
  for (auto at = m_texts.begin(); at != m_texts.end();) {
    if (at->clientWindow != clientWindow) {
      ++at;
      continue;
    }
    // Does the subtraction itself instead of calling Erase, because the loop needs the iterator
    // that the container's erase returns.
    m_bytes -= at->text.size();
    at = m_texts.erase(at);
  }
  if (m_texts.size() <= kMailboxBound / 2 && m_bytes <= kMailboxRowBytes / 2) m_overflowLogged = false;
}

size_t EventMailbox::Size() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_texts.size();
}

size_t EventMailbox::Bytes() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_bytes;
}

void EventMailbox::Clear() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_texts.clear();
  m_bytes = 0;
}

// Takes the window out of the three rankings, whose keys are computed from the queue as it stands.
// It must therefore run before the queue changes; afterwards the keys would not match and stale
// entries would remain. A window 7 with 3 messages, 40 bytes and front order 12 is stored as {12,
// 7}, {3, 7} and {40, 7}.
void ClientMessageQueue::Unrank(uint32_t clientWindow, const WindowQueue& queue) {
  if (queue.messages.empty()) return;
  m_oldest.erase({queue.messages.front().order, clientWindow});
  m_byCount.erase({queue.messages.size(), clientWindow});
  if (queue.bytes > 0) m_byBytes.erase({queue.bytes, clientWindow});
}

// The counterpart of Unrank, run after the change. An empty queue is removed from the map, so the
// caller's reference to it is dead after this call.
void ClientMessageQueue::Rank(uint32_t clientWindow, WindowQueue& queue) {
  if (queue.messages.empty()) {
    m_windows.erase(clientWindow);
    return;
  }
  m_oldest.insert({queue.messages.front().order, clientWindow});
  m_byCount.insert({queue.messages.size(), clientWindow});
  if (queue.bytes > 0) m_byBytes.insert({queue.bytes, clientWindow});
}

// Requires the lock. With holdingOnly it takes the oldest message that has bytes and passes over
// those without. For sizes 0, 5, 0, 7 it takes the 5, and otherwise the first 0.
std::optional<ClientMessage> ClientMessageQueue::TakeOldestOf(uint32_t clientWindow, bool holdingOnly) {
  const auto found = m_windows.find(clientWindow);
  if (found == m_windows.end()) return std::nullopt;
  WindowQueue& queue = found->second;
  if (queue.messages.empty() || (holdingOnly && queue.holding.empty())) return std::nullopt;
  Unrank(clientWindow, queue);
  const auto at = holdingOnly ? queue.holding.front() : queue.messages.begin();
  // Messages that hold bytes leave in their order: the one taken is the first of them when it holds any.
  if (!queue.holding.empty() && queue.holding.front() == at) queue.holding.pop_front();
  ClientMessage message = std::move(at->message);
  queue.messages.erase(at);
  const size_t bytes = message.Bytes();
  queue.bytes -= bytes;
  m_bytes -= bytes;
  --m_size;
  Rank(clientWindow, queue);
  return message;
}

void ClientMessageQueue::NoteDrained() {
  // Both totals must be down to half before a new burst may be logged.
  if (m_size > kMailboxBound / 2 || m_bytes > kMessageQueueBytes / 2) return;
  // A window whose flood still drops its own messages as others go keeps its burst going.
  if (!m_byBytes.empty() && m_byBytes.begin()->first > kMessageQueueWindowBytes / 2) return;
  m_overflowLogged = false;
}

bool ClientMessageQueue::PushLocked(ClientMessage message) {
  const uint32_t window = message.clientWindow;
  const size_t bytes = message.Bytes();
  // Creates the window's queue on its first message; Unrank then does nothing, as the queue is
  // still empty.
  WindowQueue& queue = m_windows[window];
  Unrank(window, queue);
  // One counter serves all windows, so order numbers compare across queues and PopFront can follow
  // the overall arrival order.
  queue.messages.push_back(Queued{++m_pushes, std::move(message)});
  // The stored iterator must stay valid while other messages come and go, so the message container
  // has to guarantee that.
  if (bytes > 0) queue.holding.push_back(std::prev(queue.messages.end()));
  queue.bytes += bytes;
  m_bytes += bytes;
  ++m_size;
  Rank(window, queue);
  bool dropped = false;
  // The window's own oldest texts first, then those of the window holding the most.
  while (bytes > 0 && BytesFor(window, std::defer_lock) > kMessageQueueWindowBytes) {
    // The loop looks the bytes up by window id each time and does not use the reference above,
    // because taking the last message removes the queue.
    if (!TakeOldestOf(window, true)) break;
    dropped = true;
  }
  while (m_size > kMailboxBound && !m_byCount.empty()) {
    // The window with the most messages pays for the count bound, so one flooding client does not
    // push out those that queue little.
    if (!TakeOldestOf(m_byCount.begin()->second, false)) break;
    dropped = true;
  }
  while (m_bytes > kMessageQueueBytes && !m_byBytes.empty()) {
    // Only messages with bytes are taken, as dropping empty ones would not lower the total.
    if (!TakeOldestOf(m_byBytes.begin()->second, true)) break;
    dropped = true;
  }
  return dropped;
}

void ClientMessageQueue::LogBurst(bool refused, size_t bytes) {
  if (refused) {
    LogRefused("The client message queue", bytes);
  } else {
    LogOverflow("The client message queue");
  }
}

void ClientMessageQueue::Push(ClientMessage message) {
  std::vector<ClientMessage> one;
  one.push_back(std::move(message));
  PushAll(std::move(one));
}

// The lock is held for the whole batch, so no other thread's messages fall between these and no
// reader sees half of them.
void ClientMessageQueue::PushAll(std::vector<ClientMessage> messages) {
  bool logNow = false;
  bool refused = false;
  size_t refusedBytes = 0;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    for (ClientMessage& message : messages) {
      const size_t bytes = message.Bytes();
      bool burst = false;
      if (bytes > kMailboxTextBytes) {
        burst = true;
        if (!m_overflowLogged) {
          // Noted only when this refusal opens the burst, so the log line names the text that
          // started it and not a later one.
          refused = true;
          refusedBytes = bytes;
        }
      } else {
        burst = PushLocked(std::move(message));
      }
      if (burst) {
        logNow = logNow || !m_overflowLogged;
        m_overflowLogged = true;
      }
    }
  }
  // The lock is a leaf: log outside it, once for the call.
  if (logNow) LogBurst(refused, refusedBytes);
}

std::optional<ClientMessage> ClientMessageQueue::PopFront() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_oldest.empty()) return std::nullopt;
  // The ranking's first entry is the window whose front message arrived earliest.
  std::optional<ClientMessage> message = TakeOldestOf(m_oldest.begin()->second, false);
  NoteDrained();
  return message;
}

// A window whose oldest message is not ready holds back its later ones, so its own order is kept
// while other windows may overtake it. The predicate runs under the lock and must not call this
// queue.
std::optional<ClientMessage> ClientMessageQueue::PopFirstReady(
    const std::function<bool(const ClientMessage&)>& ready) {
  std::lock_guard<std::mutex> hold(m_lock);
  // Only a window's oldest message is a candidate, the windows in the order of their oldest.
  for (const auto& [order, window] : m_oldest) {
    if (!ready(m_windows.at(window).messages.front().message)) continue;
    // This erases the ranking entry the loop stands on, so the loop must not continue after it.
    std::optional<ClientMessage> message = TakeOldestOf(window, false);
    NoteDrained();
    return message;
  }
  return std::nullopt;
}

// Tests the same candidates as PopFirstReady without removing one. The answer can be outdated once
// the lock is released.
bool ClientMessageQueue::AnyReady(const std::function<bool(const ClientMessage&)>& ready) const {
  std::lock_guard<std::mutex> hold(m_lock);
  for (const auto& [order, window] : m_oldest) {
    if (ready(m_windows.at(window).messages.front().message)) return true;
  }
  return false;
}

size_t ClientMessageQueue::DropFor(uint32_t clientWindow) {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto found = m_windows.find(clientWindow);
  if (found == m_windows.end()) return 0;
  // The rankings are left before the queue is erased, while their keys can still be computed from
  // it.
  Unrank(clientWindow, found->second);
  const size_t dropped = found->second.messages.size();
  m_size -= dropped;
  m_bytes -= found->second.bytes;
  m_windows.erase(found);
  NoteDrained();
  return dropped;
}

size_t ClientMessageQueue::Size() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_size;
}

size_t ClientMessageQueue::Bytes() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_bytes;
}

size_t ClientMessageQueue::BytesFor(uint32_t clientWindow) const {
  std::lock_guard<std::mutex> hold(m_lock);
  return BytesFor(clientWindow, std::defer_lock);
}

// The tag selects the form for callers that already hold the lock; it takes none, since locking
// the mutex twice on one thread is not allowed.
size_t ClientMessageQueue::BytesFor(uint32_t clientWindow, std::defer_lock_t) const {
  const auto found = m_windows.find(clientWindow);
  return found == m_windows.end() ? 0 : found->second.bytes;
}

// The queues and the three rankings are emptied together, as each ranked window must exist in the
// map. The push counter runs on, so later orders keep rising.
void ClientMessageQueue::Clear() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_windows.clear();
  m_oldest.clear();
  m_byCount.clear();
  m_byBytes.clear();
  m_size = 0;
  m_bytes = 0;
}
