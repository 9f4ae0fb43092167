// EventMailbox rows, ClientMessage and the queue of messages waiting for their client's acknowledgement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// A client that never pulls its texts would let rows and the queue grow without end; past this many entries, or
// these many bytes of texts, the oldest go. A script's call of its page's script makes texts of megabytes.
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
  // In place of `text`: one text that the messages of a change posted to many windows share.
  std::shared_ptr<const std::string> sharedText = nullptr;
  // The client connection that bound the window when the message was queued; for a window none bound, a value of
  // its own (the top bit set and the window).
  uint64_t page = 0;
  // That connection's peer process (0: not known).
  int32_t process = 0;

  // The text it carries, its own or the shared one.
  const std::string& Text() const { return sharedText ? *sharedText : text; }
  // The bytes it holds, for the queue's bounds: a shared text counts for every message that carries it, as a copy
  // would, so the bounds are those of the texts the pages are sent.
  size_t Bytes() const { return Text().size() + (pickedName ? pickedName->size() : 0); }
};

// The process's queue of messages that go out one at a time, a queue per client window. Guarded by its own lock, a
// leaf. Each push, drop and pop costs the same however many windows hold messages (the holders are kept in order of
// what they hold and of their oldest message), so a poster never waits for a walk over every window's messages.
class ClientMessageQueue {
 public:
  // Past the window's bound its own oldest messages are dropped; past the queue's, the oldest of the window holding
  // the most (messages past the count, bytes past the bytes), so that one page's flood drops only its own. A message
  // whose text is past kMailboxTextBytes is refused. One log line per burst, as for the rows.
  void Push(ClientMessage message);
  // The same for each message in turn, under one hold of the lock.
  void PushAll(std::vector<ClientMessage> messages);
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
  struct Queued {
    uint64_t order = 0;  // the queue's count of pushes when it came
    ClientMessage message;
  };
  struct WindowQueue {
    std::list<Queued> messages;
    // Those of `messages` that hold bytes, oldest first: the window's drops by bytes take the first.
    std::deque<std::list<Queued>::iterator> holding;
    size_t bytes = 0;
  };
  // Holders, the one holding the most first; of two holding as much, the lower handle, so that the choice does not
  // hang on the order they came in.
  struct MostFirst {
    bool operator()(const std::pair<size_t, uint32_t>& a, const std::pair<size_t, uint32_t>& b) const {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    }
  };
  // Under the lock: the window leaves (resp. takes again) its places among the holders and the oldest messages,
  // around a change of its queue; an empty queue goes.
  void Unrank(uint32_t clientWindow, const WindowQueue& queue);
  void Rank(uint32_t clientWindow, WindowQueue& queue);
  // Under the lock: one push past the checks; answers whether a message had to be dropped.
  bool PushLocked(ClientMessage message);
  // Under the lock: takes the window's oldest message off (with `holdingOnly` the oldest that holds bytes).
  std::optional<ClientMessage> TakeOldestOf(uint32_t clientWindow, bool holdingOnly);
  void NoteDrained();
  void LogBurst(bool refused, size_t bytes);
  // Under the lock.
  size_t BytesFor(uint32_t clientWindow, std::defer_lock_t) const;

  mutable std::mutex m_lock;
  std::unordered_map<uint32_t, WindowQueue> m_windows;
  // (order of its oldest message, window) for every window holding messages, oldest first.
  std::set<std::pair<uint64_t, uint32_t>> m_oldest;
  std::set<std::pair<size_t, uint32_t>, MostFirst> m_byCount;
  std::set<std::pair<size_t, uint32_t>, MostFirst> m_byBytes;  // windows holding bytes only
  size_t m_size = 0;
  size_t m_bytes = 0;
  uint64_t m_pushes = 0;
  bool m_overflowLogged = false;
};
