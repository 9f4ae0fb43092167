// EventMailbox and ClientMessageQueue: first-in first-out queues bounded by count and bytes, each under a leaf lock.
#include "engine/mailbox.h"

#include <algorithm>
#include <unordered_set>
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

// The window that holds the most; of two holding as much, the lower handle, so that the choice does not hang on
// the map's order.
uint32_t BiggestHolder(const std::unordered_map<uint32_t, size_t>& held) {
  uint32_t biggest = 0;
  size_t most = 0;
  for (const auto& [window, amount] : held) {
    if (amount > most || (amount == most && window < biggest)) {
      biggest = window;
      most = amount;
    }
  }
  return biggest;
}

}  // namespace

void EventMailbox::Push(uint32_t clientWindow, std::string text) {
  bool logNow = false;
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

void EventMailbox::Erase(std::deque<Entry>::iterator at) {
  m_bytes -= at->text.size();
  m_texts.erase(at);
  if (m_texts.size() <= kMailboxBound / 2 && m_bytes <= kMailboxRowBytes / 2) m_overflowLogged = false;
}

std::string EventMailbox::Front() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_texts.empty() ? std::string() : m_texts.front().text;
}

std::optional<std::string> EventMailbox::Take(const std::function<bool(uint32_t)>& mine, uint32_t* takenFor) {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto found =
      std::find_if(m_texts.begin(), m_texts.end(), [&](const Entry& entry) { return mine(entry.clientWindow); });
  if (found == m_texts.end()) return std::nullopt;
  if (takenFor != nullptr) *takenFor = found->clientWindow;
  std::string text;
  text.swap(found->text);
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

void ClientMessageQueue::Forget(const ClientMessage& message) {
  const size_t bytes = message.Bytes();
  m_bytes -= bytes;
  const auto count = m_windowCounts.find(message.clientWindow);
  if (count != m_windowCounts.end() && --count->second == 0) m_windowCounts.erase(count);
  const auto window = m_windowBytes.find(message.clientWindow);
  if (window != m_windowBytes.end()) {
    window->second -= bytes;
    if (window->second == 0) m_windowBytes.erase(window);
  }
}

void ClientMessageQueue::Erase(std::deque<ClientMessage>::iterator at) {
  Forget(*at);
  m_messages.erase(at);
}

void ClientMessageQueue::DropOldestOf(uint32_t clientWindow, bool withText) {
  const auto oldest = std::find_if(m_messages.begin(), m_messages.end(), [&](const ClientMessage& m) {
    return m.clientWindow == clientWindow && (!withText || m.Bytes() > 0);
  });
  if (oldest != m_messages.end()) Erase(oldest);
}

void ClientMessageQueue::NoteDrained() {
  if (m_messages.size() > kMailboxBound / 2 || m_bytes > kMessageQueueBytes / 2) return;
  // A window whose flood still drops its own messages as others go keeps its burst going.
  for (const auto& [window, bytes] : m_windowBytes) {
    if (bytes > kMessageQueueWindowBytes / 2) return;
  }
  m_overflowLogged = false;
}

void ClientMessageQueue::Push(ClientMessage message) {
  bool logNow = false;
  const size_t bytes = message.Bytes();
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (bytes > kMailboxTextBytes) {
      logNow = !m_overflowLogged;
      m_overflowLogged = true;
    } else {
      const uint32_t window = message.clientWindow;
      m_bytes += bytes;
      ++m_windowCounts[window];
      if (bytes > 0) m_windowBytes[window] += bytes;
      m_messages.push_back(std::move(message));
      bool dropped = false;
      // The window's own oldest texts first, then those of the window holding the most.
      while (bytes > 0 && m_windowBytes[window] > kMessageQueueWindowBytes) {
        DropOldestOf(window, true);
        dropped = true;
      }
      while (m_messages.size() > kMailboxBound) {
        DropOldestOf(BiggestHolder(m_windowCounts), false);
        dropped = true;
      }
      while (m_bytes > kMessageQueueBytes) {
        DropOldestOf(BiggestHolder(m_windowBytes), true);
        dropped = true;
      }
      logNow = dropped && !m_overflowLogged;
      if (dropped) m_overflowLogged = true;
    }
  }
  if (!logNow) return;
  if (bytes > kMailboxTextBytes) {
    LogRefused("The client message queue", bytes);
  } else {
    LogOverflow("The client message queue");
  }
}

std::optional<ClientMessage> ClientMessageQueue::PopFront() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_messages.empty()) return std::nullopt;
  Forget(m_messages.front());
  ClientMessage message = std::move(m_messages.front());
  m_messages.pop_front();
  NoteDrained();
  return message;
}

std::optional<ClientMessage> ClientMessageQueue::PopFirstReady(
    const std::function<bool(const ClientMessage&)>& ready) {
  std::lock_guard<std::mutex> hold(m_lock);
  std::unordered_set<uint32_t> passed;
  for (auto at = m_messages.begin(); at != m_messages.end(); ++at) {
    // Only a window's oldest message is a candidate.
    if (!passed.insert(at->clientWindow).second || !ready(*at)) continue;
    Forget(*at);
    ClientMessage message = std::move(*at);
    m_messages.erase(at);
    NoteDrained();
    return message;
  }
  return std::nullopt;
}

bool ClientMessageQueue::AnyReady(const std::function<bool(const ClientMessage&)>& ready) const {
  std::lock_guard<std::mutex> hold(m_lock);
  std::unordered_set<uint32_t> passed;
  for (const ClientMessage& message : m_messages) {
    if (passed.insert(message.clientWindow).second && ready(message)) return true;
  }
  return false;
}

size_t ClientMessageQueue::DropFor(uint32_t clientWindow) {
  std::lock_guard<std::mutex> hold(m_lock);
  // A partition, unlike a removal, leaves the messages that go whole, for their accounting.
  const auto kept = std::stable_partition(m_messages.begin(), m_messages.end(), [clientWindow](const ClientMessage& m) {
    return m.clientWindow != clientWindow;
  });
  const size_t dropped = static_cast<size_t>(m_messages.end() - kept);
  for (auto at = kept; at != m_messages.end(); ++at) Forget(*at);
  m_messages.erase(kept, m_messages.end());
  NoteDrained();
  return dropped;
}

size_t ClientMessageQueue::Size() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_messages.size();
}

size_t ClientMessageQueue::Bytes() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_bytes;
}

size_t ClientMessageQueue::BytesFor(uint32_t clientWindow) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto found = m_windowBytes.find(clientWindow);
  return found == m_windowBytes.end() ? 0 : found->second;
}

void ClientMessageQueue::Clear() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_messages.clear();
  m_windowCounts.clear();
  m_windowBytes.clear();
  m_bytes = 0;
}
