// Inside the window layer: the process's window records, classes, routes and per-thread message queues.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gdi.h"
#include "platform/messages.h"
#include "platform/message_queue.h"
#include "platform/surface.h"
#include "platform/window.h"

namespace platform::detail {

class MessageQueue;

// A message sent to a window of another thread, waiting for that thread to run its procedure.
struct SentRecord {
  MSG msg;
  std::shared_ptr<MessageQueue> sender;  // its mutex guards done and result
  bool done = false;
  LRESULT result = 0;
};

// The message queue of one thread. Every member below the mutex is guarded by it.
class MessageQueue {
 public:
  explicit MessageQueue(uint32_t threadId) : m_threadId(threadId) {}
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  uint32_t ThreadId() const { return m_threadId; }

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentRecord>> sent;
  std::vector<HWND> paint;  // windows of this thread with something to repaint, oldest first
  bool quitPosted = false;
  int quitCode = 0;
  bool closed = false;          // the thread has ended; nothing more is taken
  bool overflowLogged = false;  // one line per time the queue fills up
  int wakeFd = -1;              // made when first asked for
  bool wakeSignalled = false;
  // Thread messages the thread's own services handle when they are dispatched, by number.
  std::unordered_map<UINT, std::function<void(const MSG&)>> threadHandlers;
  bool modalWake = false;  // a modal loop of the thread is to look at its end condition again

  // Makes the wake handle readable exactly while something waits to be taken; call after every change.
  void UpdateWakeLocked();
  bool HasWorkLocked() const { return !posted.empty() || !sent.empty() || !paint.empty() || quitPosted; }

 private:
  uint32_t m_threadId;
};

struct WindowClassRecord {
  std::string name;
  uint32_t style = 0;
  WNDPROC proc = nullptr;
  HBRUSH background = kNoBrush;
  ATOM atom = 0;
};

struct WindowRecord {
  HWND handle = 0;
  std::shared_ptr<const WindowClassRecord> windowClass;
  WNDPROC proc = nullptr;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  HWND parent = 0;
  std::vector<HWND> children;
  int32_t x = 0;  // relative to the parent's client area; on the screen for a window without parent
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  std::string title;
  std::shared_ptr<MessageQueue> queue;  // of the thread that created the window
  bool destroying = false;
  bool updatePending = false;
  bool erasePending = false;
  RECT update;  // the part to repaint while updatePending, in client coordinates
  std::shared_ptr<SurfaceWriter> surface;  // made by the first present
  std::deque<GdiRecord> gdi;               // what was drawn, newest last, bounded
};

// A child window that another process made inside one of ours, as that process reported its place.
struct ForeignChild {
  HWND handle = 0;
  int32_t x = 0;  // in the parent's client area
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool visible = false;
};

// Pointer messages posted to root keep going to target until the last button is up.
struct PointerCapture {
  HWND root = 0;
  HWND target = 0;
};

struct WindowTable {
  std::mutex mutex;  // taken before any queue's mutex, never after
  std::unordered_map<HWND, std::shared_ptr<WindowRecord>> windows;
  std::unordered_map<HWND, WindowRoute> routes;
  std::unordered_map<HWND, std::vector<ForeignChild>> foreignChildren;  // by parent, oldest first
  std::unordered_map<HWND, POINT> foreignParentOrigins;  // screen origin of parents of another process
  // Children of other processes refused by a full parent since its last line about it, by parent.
  std::unordered_map<HWND, uint32_t> foreignRefusals;
  PointerCapture capture;
  std::vector<std::shared_ptr<const WindowClassRecord>> classes;
  ATOM nextAtom = 0xC000;
};

WindowTable& Windows();

// The calling thread's queue, made on first use.
std::shared_ptr<MessageQueue> CurrentQueue();
// The queue of a thread, or null when it has none (or it has ended).
std::shared_ptr<MessageQueue> FindQueue(uint32_t threadId);

// A live (not being destroyed) record, or null. Table lock held.
std::shared_ptr<WindowRecord> FindLocked(WindowTable& table, HWND hwnd);

// Takes a window out of the table: unlinks it from its parent and children and drops what its queue still holds
// for it. Table lock held.
void EraseWindowLocked(WindowTable& table, const std::shared_ptr<WindowRecord>& record);

// Pointer input: picks the window a pointer message posted to msg.hwnd goes to and puts the position into that
// window's client coordinates (msg changed in place). False when the message is to be dropped. Table lock held.
bool RoutePointerLocked(WindowTable& table, MSG& msg);
// Notes what a message tells a window about a child of another process (its creation, place, destruction) or a
// child about its parent of another process (its screen origin). True when the message was for the window layer
// alone and is not to be queued. Table lock held.
bool TakeForeignNoticeLocked(WindowTable& table, const MSG& msg);
// Forgets the pointer facts about a window that went away. Table lock held.
void ForgetPointerTargetLocked(WindowTable& table, HWND hwnd);
// Forgets a child of another process wherever it was placed (its route went: it can no longer be reached, and
// must not cover its parent). Table lock held.
void ForgetForeignChildLocked(WindowTable& table, HWND child);
// A window of this process whose parent is in another process tells that parent where it is now.
void TellForeignParent(HWND hwnd);
// Tells the children that other processes made in the window where its client area is on the screen.
void TellForeignChildren(HWND hwnd);
// Tells one child that another process made in the window where the window's client area is on the screen
// (nothing when the child is not placed there).
void TellForeignChild(HWND hwnd, HWND child);
// The window's client origin on the screen; a parent of another process sits where it last said it does (at the
// screen's origin until it says). Table lock held.
POINT ScreenOriginLocked(WindowTable& table, const WindowRecord& record);

// The display changed the window's size: the size is taken at once and WM_SIZE is posted (never sent, so the
// display's thread never waits for the window's thread).
bool ResizeFromDisplay(HWND hwnd, int width, int height);
// The display put a window without parent at (x, y) on the screen: its window rectangle follows, and the children
// other processes made in it are told.
void PlaceFromDisplay(HWND hwnd, int x, int y);

// A visible window inside another, as the display shows it: where its client origin lies and the part of it its
// ancestors leave uncovered by their edges, both in the outer window's client coordinates.
struct DescendantLayer {
  HWND handle = 0;
  POINT origin;
  RECT clip;
};
// The visible descendants of root, of this process and the children other processes made in them, in the order
// they are drawn (a parent before its children, older siblings first, children of other processes last), so each
// lies over what comes before it as the pointer finds it. At most kMaxDescendantLayers.
constexpr size_t kMaxDescendantLayers = 64;
std::vector<DescendantLayer> VisibleDescendants(HWND root);

// The thread of queue has ended: its windows go away without messages (nobody is left to answer them).
void ForgetWindowsOfQueue(MessageQueue* queue);

}  // namespace platform::detail
