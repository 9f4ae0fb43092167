// Per-thread message queues: post, send, get, peek, dispatch, quit, the wake handle and routes to other processes.
#include "platform/message_queue.h"

#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/input_state.h"
#include "platform/platform_log.h"
#include "platform/pointer_routing.h"
#include "platform/window_handles.h"
#include "platform/window_table.h"

namespace platform {

namespace detail {

// The thread's holder, a pending SentRecord or a FindQueue caller may each hold a reference, so
// the descriptor can outlive the thread and closes with the last one. A negative wakeFd means no
// wake handle was made.
MessageQueue::~MessageQueue() {
  if (wakeFd >= 0) close(wakeFd);
}

// Brings the eventfd in line with HasWorkLocked; call it with the queue's mutex held after a
// change to what waits. wakeSignalled remembers the last state, so the descriptor is touched on a
// change alone: three posts into an idle queue write once and leave the counter at 1, and the one
// read that follows when nothing is left sets it back to 0.
void MessageQueue::UpdateWakeLocked() {
  if (wakeFd < 0) return;
  bool want = HasWorkLocked();
  if (want == wakeSignalled) return;
  uint64_t value = 1;
  if (want) {
    while (write(wakeFd, &value, sizeof value) < 0 && errno == EINTR) {
    }
  } else {
    while (read(wakeFd, &value, sizeof value) < 0 && errno == EINTR) {
    }
  }
  wakeSignalled = want;
}

namespace {

// Finds queues by kernel thread id. The pointers are weak, so an entry does not keep the queue of
// an ended thread alive.
struct QueueRegistry {
  std::mutex mutex;
  std::unordered_map<uint32_t, std::weak_ptr<MessageQueue>> byThread;
};

QueueRegistry& Registry() {
  static QueueRegistry registry;
  return registry;
}

// Ends a thread's queue: later posts fail, and whoever still waits for an answer from this thread gets 0.
void CloseQueue(const std::shared_ptr<MessageQueue>& queue) {
  {
    // Leaving the registry comes first, so no new poster can find the queue; one that already
    // holds a pointer is stopped by the closed flag set below.
    QueueRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.byThread.erase(queue->ThreadId());
  }
  // Called with neither the registry nor the queue locked. PostMessage locks the window table
  // first and a queue second, so taking the table under a queue lock could deadlock.
  ForgetWindowsOfQueue(queue.get());
  std::deque<std::shared_ptr<SentRecord>> unanswered;
  {
    // Setting closed and taking the unanswered records happen under one lock. A concurrent
    // SendMessage therefore either has its record in this list or sees closed and returns 0; no
    // sender is left waiting.
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->closed = true;
    unanswered.swap(queue->sent);
    queue->posted.clear();
    queue->paint.clear();
  }
  for (const auto& record : unanswered) {
    {
      // SendMessage tests done under the sender's own mutex before it waits, so the answer is
      // written under that same mutex. Otherwise the notification could fall between the test and
      // the wait and be lost.
      std::lock_guard<std::mutex> lock(record->sender->mutex);
      record->done = true;
      record->result = 0;
    }
    record->sender->changed.notify_all();
  }
}

// As a thread_local, this closes the queue when its thread ends, and does nothing for a thread
// that made none.
struct QueueHolder {
  std::shared_ptr<MessageQueue> queue;
  ~QueueHolder() {
    if (queue) CloseQueue(queue);
  }
};

thread_local QueueHolder t_queue;

}  // namespace

// Makes the queue on the thread's first call. Until then FindQueue answers null for the thread, so
// PostThreadMessage to it fails.
std::shared_ptr<MessageQueue> CurrentQueue() {
  if (!t_queue.queue) {
    auto queue = std::make_shared<MessageQueue>(GetCurrentThreadId());
    QueueRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.byThread[queue->ThreadId()] = queue;
    t_queue.queue = std::move(queue);
  }
  return t_queue.queue;
}

// The result keeps the queue's memory alive but not its thread, which may end right afterwards.
// Callers that add to the queue must still check closed under its lock.
std::shared_ptr<MessageQueue> FindQueue(uint32_t threadId) {
  QueueRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto found = registry.byThread.find(threadId);
  return found != registry.byThread.end() ? found->second.lock() : nullptr;
}

}  // namespace detail

using detail::MessageQueue;
using detail::SentRecord;

namespace {

// The newest waiting message of the window when it is a pointer move, or null. Queue lock held.
MSG* WaitingMoveLocked(MessageQueue& queue, HWND hwnd) {
  // The search stops at the window's newest message of whatever kind, so a move does not jump over
  // a click. Posting move A, button down, move B, move C leaves A, down, C: B is appended because
  // the newest is the button, then C replaces B.
  for (auto it = queue.posted.rbegin(); it != queue.posted.rend(); ++it) {
    if (it->hwnd != hwnd) continue;
    return it->message == WM_MOUSEMOVE ? &*it : nullptr;
  }
  return nullptr;
}

// Appends a posted message; false when the queue is closed or full (a service message is never refused for the
// fill). A move replaces the window's waiting move. Queue lock held.
bool AppendLocked(MessageQueue& queue, const MSG& msg, bool service = false) {
  if (queue.closed) return false;
  // This comes before the bound check, so a move can still replace a waiting one in a full queue.
  // The queue already held a message, so the wake state does not change.
  if (msg.message == WM_MOUSEMOVE && msg.hwnd != 0) {
    if (MSG* waiting = WaitingMoveLocked(queue, msg.hwnd)) {
      *waiting = msg;
      return true;
    }
  }
  // The bound counts the messages of all the thread's windows together: with 10000 waiting, the
  // next ordinary post fails.
  if (!service && queue.posted.size() >= kMessageQueueLimit) {
    if (!queue.overflowLogged) {
      queue.overflowLogged = true;
      PlatformLog("message queue of thread " + std::to_string(queue.ThreadId()) + " is full (" +
                  std::to_string(kMessageQueueLimit) + " messages): posts fail until it is emptied");
    }
    return false;
  }
  queue.posted.push_back(msg);
  // This signals the descriptor only. Waking a thread blocked on the condition variable is left to
  // the caller, after it releases the queue lock.
  queue.UpdateWakeLocked();
  return true;
}

// The time is taken here. For WM_QUIT and WM_PAINT, which are built when taken and not stored, it
// is therefore the moment of taking.
MSG MakeMsg(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg;
  msg.hwnd = hwnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = TickCount();
  return msg;
}

// The procedure is looked up when the message is delivered, so a queued message runs whichever
// procedure the window has by then. Only the pointer leaves the lock, and the caller runs it with
// the table unlocked.
WNDPROC ProcedureOf(HWND hwnd) {
  detail::WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto record = detail::FindLocked(table, hwnd);
  if (!record) {
    // A window being destroyed still answers the messages of its destruction.
    auto found = table.windows.find(hwnd);
    if (found == table.windows.end()) return nullptr;
    return found->second->proc;
  }
  return record->proc;
}

// Which button a dispatched message says is down or up.
struct ButtonMessage {
  UINT message;
  int virtualKey;
  bool down;
};
// A double click arrives in place of the second button-down message, so it counts as a press.
// Without those rows the button would read as up while it is held.
constexpr ButtonMessage kButtonMessages[] = {
    {WM_LBUTTONDOWN, VK_LBUTTON, true},   {WM_LBUTTONDBLCLK, VK_LBUTTON, true}, {WM_LBUTTONUP, VK_LBUTTON, false},
    {WM_RBUTTONDOWN, VK_RBUTTON, true},   {WM_RBUTTONDBLCLK, VK_RBUTTON, true}, {WM_RBUTTONUP, VK_RBUTTON, false},
    {WM_MBUTTONDOWN, VK_MBUTTON, true},   {WM_MBUTTONDBLCLK, VK_MBUTTON, true}, {WM_MBUTTONUP, VK_MBUTTON, false},
};

LRESULT CallProcedure(const MSG& msg) {
  WNDPROC proc = ProcedureOf(msg.hwnd);
  return proc != nullptr ? proc(msg.hwnd, msg.message, msg.wParam, msg.lParam) : 0;
}

// Serves every message sent to this thread; the procedures run with the queue unlocked.
void ServeSentLocked(MessageQueue& queue, std::unique_lock<std::mutex>& lock) {
  while (!queue.sent.empty()) {
    // The record leaves the queue before the lock is released. The procedure may itself send or
    // take messages and so enter this function again, and must not find the same record.
    std::shared_ptr<SentRecord> record = queue.sent.front();
    queue.sent.pop_front();
    queue.UpdateWakeLocked();
    lock.unlock();
    LRESULT result = CallProcedure(record->msg);
    {
      // The sender's mutex is taken while this queue is unlocked. Two threads answering each other
      // would otherwise each hold their own lock and wait for the other's.
      std::lock_guard<std::mutex> senderLock(record->sender->mutex);
      record->result = result;
      record->done = true;
    }
    record->sender->changed.notify_all();
    lock.lock();
  }
}

// A window filter also rejects thread messages, whose hwnd is 0. The number filter is off only
// when both ends are 0: first 0 with last 5 still means 0..5.
bool Matches(const MSG& msg, HWND hwnd, UINT first, UINT last) {
  if (hwnd != 0 && msg.hwnd != hwnd) return false;
  if (first == 0 && last == 0) return true;
  return msg.message >= first && msg.message <= last;
}

// One attempt to take a message. Queue lock held; sent messages are served on the way.
bool TakeLocked(MessageQueue& queue, std::unique_lock<std::mutex>& lock, MSG* msg, HWND hwnd, UINT first, UINT last,
                bool remove) {
  // Serving releases the lock and the procedures may post or take messages, so iterators into
  // posted must be obtained after this call. It happens whatever the filter asks for.
  ServeSentLocked(queue, lock);
  for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
    if (!Matches(*it, hwnd, first, last)) continue;
    *msg = *it;
    if (remove) {
      queue.posted.erase(it);
      // The log line is armed again only once the queue is empty, so a queue hovering around its
      // bound logs once.
      if (queue.posted.empty()) queue.overflowLogged = false;
      queue.UpdateWakeLocked();
    }
    return true;
  }
  // Quit is a flag, not an entry, so it comes after every matching posted message, and two
  // PostQuitMessage calls give one WM_QUIT with the later code. The window filter is not
  // consulted: a call for one window gets it too, provided the number range allows WM_QUIT.
  if (queue.quitPosted && ((first == 0 && last == 0) || (WM_QUIT >= first && WM_QUIT <= last))) {
    *msg = MakeMsg(0, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0);
    if (remove) {
      queue.quitPosted = false;
      queue.UpdateWakeLocked();
    }
    return true;
  }
  // WM_PAINT stays due until the window is validated (BeginPaint, ValidateRect or the default procedure).
  for (HWND window : queue.paint) {
    MSG paint = MakeMsg(window, WM_PAINT, 0, 0);
    if (!Matches(paint, hwnd, first, last)) continue;
    *msg = paint;
    return true;
  }
  return false;
}

// Takes the table lock, so call it before locking the queue.
bool IsWindowOfThisThread(HWND hwnd, const MessageQueue& queue) {
  detail::WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.windows.find(hwnd);
  return found != table.windows.end() && found->second->queue.get() == &queue;
}

}  // namespace

uint32_t GetCurrentThreadId() {
  thread_local uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Hwnd 0 addresses the calling thread itself, and fails while that thread has no queue.
  if (hwnd == 0) return PostThreadMessage(GetCurrentThreadId(), message, wParam, lParam);
  MSG msg = MakeMsg(hwnd, message, wParam, lParam);
  WindowRoute route;
  bool tellChildren = false;
  {
    detail::WindowTable& table = detail::Windows();
    std::lock_guard<std::mutex> lock(table.mutex);
    // The pointer's messages go to the window under the pointer, which may belong to another process.
    if (IsPointerMessage(message) && detail::FindLocked(table, hwnd)) detail::RoutePointerLocked(table, msg);
    if (detail::TakeForeignNoticeLocked(table, msg)) return true;
    // The lookup uses msg.hwnd and not hwnd, since pointer routing may have moved the message to
    // another window.
    auto record = detail::FindLocked(table, msg.hwnd);
    if (record) {
      MessageQueue& queue = *record->queue;
      bool posted;
      {
        // The table stays locked around the queue lock. This order, table then queue, must hold
        // wherever both are needed.
        std::lock_guard<std::mutex> queueLock(queue.mutex);
        posted = AppendLocked(queue, msg);
      }
      if (posted) queue.changed.notify_all();
      // A child another process just made here learns where it is on the screen.
      tellChildren = posted && message == WM_PARENTNOTIFY && LOWORD(wParam) == WM_CREATE;
      if (!tellChildren) return posted;
    } else {
      // A handle that belongs here but has no live window, such as one being destroyed, fails at
      // once and is not tried as a route.
      if (table.windows.count(msg.hwnd) != 0 || IsHandleOfThisProcess(msg.hwnd)) return false;
      auto found = table.routes.find(msg.hwnd);
      if (found == table.routes.end()) return false;
      // The copy keeps the route callable after the table is unlocked, even if RemoveWindowRoute
      // drops it meanwhile.
      route = found->second;
    }
  }
  // Only the child just made learns where it is: the others were told when they came, and hear again when the
  // window moves.
  if (tellChildren) {
    detail::TellForeignChild(hwnd, static_cast<HWND>(lParam));
    return true;
  }
  // The route runs unlocked: it may take locks of its own connection, which may post in turn.
  return route(msg);
}

bool PostThreadMessage(uint32_t threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<MessageQueue> queue = detail::FindQueue(threadId);
  if (!queue) return false;
  bool posted;
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    posted = AppendLocked(*queue, MakeMsg(0, message, wParam, lParam));
  }
  if (posted) queue->changed.notify_all();
  return posted;
}

bool PostServiceMessage(uint32_t threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<MessageQueue> queue = detail::FindQueue(threadId);
  if (!queue) return false;
  bool posted;
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    // The last argument lifts the bound, but a closed queue still refuses the message.
    posted = AppendLocked(*queue, MakeMsg(0, message, wParam, lParam), true);
  }
  if (posted) queue->changed.notify_all();
  return posted;
}

void SetThreadMessageHandler(UINT message, ThreadMessageHandler handler) {
  std::shared_ptr<MessageQueue> queue = detail::CurrentQueue();
  // Declared before the lock, so it is destroyed after the lock is released. What the old handler
  // captured may then use the queue in its destructor without locking the mutex twice.
  ThreadMessageHandler old;  // destroyed unlocked
  std::lock_guard<std::mutex> lock(queue->mutex);
  auto found = queue->threadHandlers.find(message);
  if (found != queue->threadHandlers.end()) old = std::move(found->second);
  if (handler) {
    queue->threadHandlers[message] = std::move(handler);
  } else if (found != queue->threadHandlers.end()) {
    queue->threadHandlers.erase(found);
  }
}

void RunModalLoop(const std::function<bool()>& done) {
  std::shared_ptr<MessageQueue> queue = detail::CurrentQueue();
  for (;;) {
    // Asked with the queue unlocked, so the condition may itself call message functions.
    if (done()) return;
    MSG msg;
    bool took = false;
    bool closed = false;
    {
      std::unique_lock<std::mutex> lock(queue->mutex);
      for (;;) {
        ServeSentLocked(*queue, lock);
        // The thread's windows first come first, with its service messages among them in their order.
        for (auto it = queue->posted.begin(); it != queue->posted.end(); ++it) {
          // A thread message without handler is stepped over and keeps its place, so it does not
          // hold back the window messages behind it.
          if (it->hwnd == 0 && queue->threadHandlers.count(it->message) == 0) continue;
          msg = *it;
          queue->posted.erase(it);
          if (queue->posted.empty()) queue->overflowLogged = false;
          queue->UpdateWakeLocked();
          took = true;
          break;
        }
        if (!took && !queue->paint.empty()) {
          msg = MakeMsg(queue->paint.front(), WM_PAINT, 0, 0);
          took = true;
        }
        closed = queue->closed;
        if (took || closed) break;
        // The flag makes a wake that comes before the wait count. Serving sent messages alone does
        // not lead back to done(), so a procedure that makes it true that way needs WakeModalLoop.
        // A loop nested in DispatchMessage may consume the flag, but the outer one asks done()
        // again when dispatching returns.
        if (queue->modalWake) {
          queue->modalWake = false;
          break;
        }
        queue->changed.wait(lock);
      }
    }
    if (took) {
      DispatchMessage(&msg);
    } else if (closed) {
      return;
    }
  }
}

void WakeModalLoop(uint32_t threadId) {
  std::shared_ptr<MessageQueue> queue = detail::FindQueue(threadId);
  if (!queue) return;
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->modalWake = true;
  }
  queue->changed.notify_all();
}

// No notification is needed: the one thread that waits on this queue is the caller.
void PostQuitMessage(int exitCode) {
  auto queue = detail::CurrentQueue();
  std::lock_guard<std::mutex> lock(queue->mutex);
  queue->quitPosted = true;
  queue->quitCode = exitCode;
  queue->UpdateWakeLocked();
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<MessageQueue> target;
  WNDPROC proc = nullptr;
  {
    detail::WindowTable& table = detail::Windows();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.windows.find(hwnd);
    if (found == table.windows.end()) return 0;
    target = found->second->queue;
    proc = found->second->proc;
  }
  std::shared_ptr<MessageQueue> own = detail::CurrentQueue();
  // Within one thread the procedure runs directly, ahead of anything queued.
  if (target == own) return proc != nullptr ? proc(hwnd, message, wParam, lParam) : 0;

  auto record = std::make_shared<SentRecord>();
  record->msg = MakeMsg(hwnd, message, wParam, lParam);
  record->sender = own;
  {
    std::lock_guard<std::mutex> lock(target->mutex);
    if (target->closed) return 0;
    target->sent.push_back(record);
    target->UpdateWakeLocked();
  }
  target->changed.notify_all();
  std::unique_lock<std::mutex> lock(own->mutex);
  // The wait is on the caller's own queue, so an answer and an incoming sent message both wake it.
  // If A sends to B while B sends to A, each serves the other's record here and both finish.
  // Serving releases the lock, so done is tested again before waiting; posted messages stay queued
  // meanwhile.
  while (!record->done) {
    if (!own->sent.empty()) {
      ServeSentLocked(*own, lock);
      continue;
    }
    own->changed.wait(lock);
  }
  return record->result;
}

int GetMessage(MSG* msg, HWND hwnd, UINT first, UINT last) {
  if (msg == nullptr) return -1;
  std::shared_ptr<MessageQueue> queue = detail::CurrentQueue();
  if (hwnd != 0 && !IsWindowOfThisThread(hwnd, *queue)) return -1;
  std::unique_lock<std::mutex> lock(queue->mutex);
  while (!TakeLocked(*queue, lock, msg, hwnd, first, last, true)) queue->changed.wait(lock);
  // The number alone decides, so a WM_QUIT posted as an ordinary message also answers 0.
  return msg->message == WM_QUIT ? 0 : 1;
}

bool PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT removeFlags) {
  if (msg == nullptr) return false;
  std::shared_ptr<MessageQueue> queue = detail::CurrentQueue();
  std::unique_lock<std::mutex> lock(queue->mutex);
  // Sent messages are served even without PM_REMOVE; that flag governs just the message handed
  // back.
  return TakeLocked(*queue, lock, msg, hwnd, first, last, (removeFlags & PM_REMOVE) != 0);
}

LRESULT DispatchMessage(const MSG* msg) {
  if (msg == nullptr) return 0;
  if (msg->hwnd == 0) {
    std::shared_ptr<MessageQueue> queue = detail::CurrentQueue();
    ThreadMessageHandler handler;
    {
      std::lock_guard<std::mutex> lock(queue->mutex);
      auto found = queue->threadHandlers.find(msg->message);
      // Copied so that the handler runs unlocked and may replace or remove itself while running.
      if (found != queue->threadHandlers.end()) handler = found->second;
    }
    if (handler) handler(*msg);
    return 0;
  }
  // The buttons read as the last button messages this process's windows got say, as the procedure sees them.
  for (const ButtonMessage& row : kButtonMessages) {
    if (row.message == msg->message) SetButtonState(row.virtualKey, row.down);
  }
  return CallProcedure(*msg);
}

int GetMessageWakeHandle() {
  std::shared_ptr<MessageQueue> queue = detail::CurrentQueue();
  std::lock_guard<std::mutex> lock(queue->mutex);
  if (queue->wakeFd < 0) {
    // Non-blocking, because UpdateWakeLocked reads and writes it with the queue locked. If
    // creation fails, wakeFd stays negative and the next call tries again.
    queue->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    queue->wakeSignalled = false;
    // A new eventfd starts at 0, so work that was already waiting has to be signalled here.
    queue->UpdateWakeLocked();
  }
  return queue->wakeFd;
}

bool SetWindowRoute(HWND hwnd, WindowRoute route) {
  if (hwnd <= 1 || !route || IsHandleOfThisProcess(hwnd)) return false;
  detail::WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.routes[hwnd] = std::move(route);
  return true;
}

void RemoveWindowRoute(HWND hwnd) {
  WindowRoute old;  // destroyed unlocked: a route may own a connection whose teardown posts
  detail::WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.routes.find(hwnd);
  if (found == table.routes.end()) return;
  // Moved out first, since erasing the entry alone would destroy the route with the table locked.
  old = std::move(found->second);
  table.routes.erase(found);
  detail::ForgetForeignChildLocked(table, hwnd);
}

}  // namespace platform
