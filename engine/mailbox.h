// EventMailbox rows, ClientMessage and the queue of messages waiting for their client's acknowledgement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

// A client that never pulls its texts would let rows and the queue grow without end; past this many entries the
// oldest goes.
inline constexpr size_t kMailboxBound = 4096;

// One row of texts waiting for clients to pull them, oldest first. Its lock is a leaf.
class EventMailbox {
 public:
  explicit EventMailbox(const char* name = "") : m_name(name) {}

  // Appends; past the bound the oldest text is dropped (logged the first time).
  void Push(std::string text);
  // The front text; empty when the row is empty.
  std::string Front() const;
  // Drops the front text when there is one.
  void Pop();
  // Drops the newest text when there is one: a queued message whose post failed takes its text back.
  void PopBack();
  // Drops the newest text when it is this one (the text of a message whose client went before pulling it).
  void PopBackIf(const std::string& text);
  size_t Size() const;
  bool Empty() const { return Size() == 0; }
  void Clear();

 private:
  mutable std::mutex m_lock;
  std::deque<std::string> m_texts;
  const char* m_name;
  bool m_overflowLogged = false;
};

inline constexpr uint32_t kNoMailboxRow = 0xFFFFFFFFu;

// One message to post to a client window. A queued message carries its text, which goes into its row only when
// the message is posted, so that racing posters cannot pair a text with another message and a failed post
// leaves no text behind for the next client.
struct ClientMessage {
  uint32_t clientWindow = 0;
  uint32_t number = 0;
  uint32_t wParam = 0;
  uint32_t lParam = 0;
  uint32_t row = kNoMailboxRow;
  std::string text;
};

// The process's queue of messages that go out one at a time. Guarded by EventPostLock, a leaf.
class ClientMessageQueue {
 public:
  // Past the bound the oldest message is dropped (logged the first time).
  void Push(ClientMessage message);
  std::optional<ClientMessage> PopFront();
  // Drops every message for the client window; answers how many went.
  size_t DropFor(uint32_t clientWindow);
  size_t Size() const;
  void Clear();

 private:
  mutable std::mutex m_lock;
  std::deque<ClientMessage> m_messages;
  bool m_overflowLogged = false;
};
