// EventMailbox rows, ClientMessage and the queue of messages waiting for their client's acknowledgement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

// A client that never pulls its texts would let rows and the queue grow without end; past this many entries, or
// these many bytes of texts, the oldest go. Scripts make texts of up to 2 MiB (a 1 MiB name and a 1 MiB value).
inline constexpr size_t kMailboxBound = 4096;
inline constexpr size_t kMailboxRowBytes = 8u << 20;
inline constexpr size_t kMessageQueueBytes = 16u << 20;
// What the queue holds for one client window, so that one page's flood drops its own messages first.
inline constexpr size_t kMessageQueueWindowBytes = 8u << 20;
// A single text longer than this is refused (not stored, its message not queued).
inline constexpr size_t kMailboxTextBytes = 4u << 20;
// A queued message waits for its client window's acknowledgement; one without text (a mouse message, which some
// hosts never acknowledge) counts as missed after this long, and after the shorter time while its window missed
// its last, until the window acknowledges again.
inline constexpr uint64_t kAcknowledgementTimeoutMs = 2000;
inline constexpr uint64_t kMissedWindowTimeoutMs = 250;
// A text left unread this long leaves its row once another window's message waits for the row; the shorter time
// holds, while a connection in good standing waits, for the texts of a connection that is in debt on the row, or
// that never read a text of it while a connection of its process is in debt on it.
inline constexpr uint64_t kUnreadTextMs = 2000;
inline constexpr uint64_t kMissedPageUnreadTextMs = 250;
// A connection's debt on a row: each text of the row it lets go unread raises it by kMissDebt (to kMissDebtCap at
// most), each text of the row one of its windows reads lowers it by one. While it is above zero the connection's
// texts of the row go after the others' and leave the row after the shorter time. A page that reads only some of
// its texts (one in two, one in four) thus stays in debt, while one that was slow once is out of it after kMissDebt
// reads; one that let many go unread reads kMissDebtCap before it holds the row the whole time again.
inline constexpr uint32_t kMissDebt = 4;
inline constexpr uint32_t kMissDebtCap = 4 * kMissDebt;
// Messages of a row for pages that have read a text of it go before those for pages that never read one, but no
// more than this many in a row while a new page's message waits.
inline constexpr uint32_t kReadPagesBeforeNewPage = 4;

// One row of texts waiting for clients to pull them, oldest first, each for the client window it was posted to.
// Its lock is a leaf.
class EventMailbox {
 public:
  explicit EventMailbox(const char* name = "") : m_name(name) {}

  // Appends; past the bounds the oldest texts are dropped; a text past kMailboxTextBytes is refused. One log line
  // per burst: the next comes once the row has drained to half its bounds.
  void Push(uint32_t clientWindow, std::string text);
  // The front text, whichever window it is for; empty when the row is empty.
  std::string Front() const;
  // The oldest text for one of the windows that `mine` accepts, taken off the row in the same step; none when the
  // row holds none of theirs. `takenFor`, when given, is set to the window the text was for.
  std::optional<std::string> Take(const std::function<bool(uint32_t)>& mine, uint32_t* takenFor = nullptr);
  // Drops the front text when there is one.
  void Pop();
  // Drops every text for the client window.
  void DropFor(uint32_t clientWindow);
  size_t Size() const;
  // The bytes of the texts held.
  size_t Bytes() const;
  bool Empty() const { return Size() == 0; }
  void Clear();

 private:
  struct Entry {
    uint32_t clientWindow;
    std::string text;
  };
  // Under the lock: the entry goes; the burst ends once the row is down to half its bounds.
  void Erase(std::deque<Entry>::iterator at);

  mutable std::mutex m_lock;
  std::deque<Entry> m_texts;
  size_t m_bytes = 0;
  const char* m_name;
  bool m_overflowLogged = false;
};

inline constexpr uint32_t kNoMailboxRow = 0xFFFFFFFFu;

// One message to post to a client window. A queued message carries its text, which goes into its row only when
// the message is posted, so that racing posters cannot pair a text with another message and a failed post
// leaves no text behind for the next client. A message a scene's script forwarded carries the name of the object
// picked, which its window's page reads while the message waits for its acknowledgement.
struct ClientMessage {
  uint32_t clientWindow = 0;
  uint32_t number = 0;
  uint32_t wParam = 0;
  uint32_t lParam = 0;
  uint32_t row = kNoMailboxRow;
  std::string text;
  std::optional<std::string> pickedName;
  // The client connection that bound the window when the message was queued; for a window none bound, a value of
  // its own (the top bit set and the window).
  uint64_t page = 0;
  // That connection's peer process (0: not known).
  int32_t process = 0;

  // The bytes it holds, for the queue's bounds.
  size_t Bytes() const { return text.size() + (pickedName ? pickedName->size() : 0); }
};

// The process's queue of messages that go out one at a time. Guarded by EventPostLock, a leaf.
class ClientMessageQueue {
 public:
  // Past the window's bound its own oldest messages are dropped; past the queue's, the oldest of the window holding
  // the most (messages past the count, bytes past the bytes), so that one page's flood drops only its own. A message
  // whose text is past kMailboxTextBytes is refused. One log line per burst, as for the rows.
  void Push(ClientMessage message);
  std::optional<ClientMessage> PopFront();
  // Takes off the oldest message that `ready` accepts among the oldest of each window: a window's later messages
  // wait behind its first, so that each window gets its messages in the order they came.
  std::optional<ClientMessage> PopFirstReady(const std::function<bool(const ClientMessage&)>& ready);
  // Whether `ready` accepts one of the oldest messages of each window.
  bool AnyReady(const std::function<bool(const ClientMessage&)>& ready) const;
  // Drops every message for the client window; answers how many went.
  size_t DropFor(uint32_t clientWindow);
  size_t Size() const;
  // The bytes of the texts held, in all and for one window.
  size_t Bytes() const;
  size_t BytesFor(uint32_t clientWindow) const;
  void Clear();

 private:
  // Under the lock: the accounting of a message that goes, and its removal.
  void Forget(const ClientMessage& message);
  void Erase(std::deque<ClientMessage>::iterator at);
  // Under the lock: drops the oldest message of the window; with `withText` the oldest that holds bytes.
  void DropOldestOf(uint32_t clientWindow, bool withText);
  void NoteDrained();

  mutable std::mutex m_lock;
  std::deque<ClientMessage> m_messages;
  size_t m_bytes = 0;
  // Client window -> its queued messages, and the bytes they hold; windows with none are not listed.
  std::unordered_map<uint32_t, size_t> m_windowCounts;
  std::unordered_map<uint32_t, size_t> m_windowBytes;
  bool m_overflowLogged = false;
};
