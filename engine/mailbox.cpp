// EventMailbox and ClientMessageQueue: bounded first-in first-out queues, each under its own leaf lock.
#include "engine/mailbox.h"

#include <algorithm>
#include <utility>

#include "core/logger.h"

namespace {

// Logged once per queue so that a client that never pulls cannot flood the log.
void LogOverflow(const char* what) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    logger->LogToFile("Engine", 1, "%s is full: the oldest entries are dropped", what);
  }
}

}  // namespace

void EventMailbox::Push(std::string text) {
  bool logNow = false;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_texts.push_back(std::move(text));
    if (m_texts.size() > kMailboxBound) {
      m_texts.pop_front();
      logNow = !m_overflowLogged;
      m_overflowLogged = true;
    }
  }
  // The lock is a leaf: log outside it.
  if (logNow) LogOverflow(m_name);
}

std::string EventMailbox::Front() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_texts.empty() ? std::string() : m_texts.front();
}

void EventMailbox::Pop() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_texts.empty()) m_texts.pop_front();
}

void EventMailbox::PopBack() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_texts.empty()) m_texts.pop_back();
}

void EventMailbox::PopBackIf(const std::string& text) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_texts.empty() && m_texts.back() == text) m_texts.pop_back();
}

size_t EventMailbox::Size() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_texts.size();
}

void EventMailbox::Clear() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_texts.clear();
}

void ClientMessageQueue::Push(ClientMessage message) {
  bool logNow = false;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_messages.push_back(std::move(message));
    if (m_messages.size() > kMailboxBound) {
      m_messages.pop_front();
      logNow = !m_overflowLogged;
      m_overflowLogged = true;
    }
  }
  if (logNow) LogOverflow("The client message queue");
}

std::optional<ClientMessage> ClientMessageQueue::PopFront() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_messages.empty()) return std::nullopt;
  ClientMessage message = std::move(m_messages.front());
  m_messages.pop_front();
  return message;
}

size_t ClientMessageQueue::DropFor(uint32_t clientWindow) {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto kept = std::remove_if(m_messages.begin(), m_messages.end(), [clientWindow](const ClientMessage& m) {
    return m.clientWindow == clientWindow;
  });
  const size_t dropped = static_cast<size_t>(m_messages.end() - kept);
  m_messages.erase(kept, m_messages.end());
  return dropped;
}

size_t ClientMessageQueue::Size() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_messages.size();
}

void ClientMessageQueue::Clear() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_messages.clear();
}
