// PointerThread: the engine's thread that runs the pointer events of interactive windows, per-window queues served
// process by process, then page by page.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "platform/thread.h"

// One pointer event of an interactive window, as it arrived at the child window.
struct JEX_PointerEvent {
  enum class Kind : uint8_t { Move, LeftDown, LeftUp, RightDown, RightUp };
  Kind kind = Kind::Move;
  uint32_t clientWindow = 0;
  // The render window the event came through (0: whichever the client handle names when it runs). An event of a
  // window that went is dropped, even when the handle was registered again meanwhile.
  uint32_t windowId = 0;
  // A move's position and key state (a button's are the last move's, as the window keeps them).
  uint32_t lParam = 0;
  uint32_t wParam = 0;
  // The mouse buttons as GetAsyncKeyState answered when the event arrived: a move that runs later must not see a
  // release that came after it.
  bool leftDown = false;
  bool rightDown = false;
};

struct PointerThreadLimits {
  // Events waiting per window. Past it the window's oldest waiting move goes, or else the new event.
  size_t windowEvents = 16;
};

// Takes the pointer events off the thread that receives them (the main thread, which answers every client) and runs
// them one at a time on a thread of its own, so that no pick, and no wait for a scene being drawn, ever holds up a
// client's call.
// One window's events run in the order they came; a move replaces the window's move still waiting when that is its
// last event (the position is the newest, the buttons around it keep their places). The windows take turns in three
// levels: the client processes with events waiting are served one event each in turn, a process's pages in turn
// inside its turns, and a page's windows in turn inside the page's, so that one process's many pages, or one page's
// many windows or events, never hold back another process's page. A page whose process is not known is a process
// of its own (the caller's client key, see ScriptClientOf).
// A turn is one event: its pick, which first waits for a scene being drawn (up to a window's drawing budget) and then
// tests rays over the scenes under the pointer (up to some 5 ms over a mesh of a few hundred thousand triangles), and
// the hand-over of its handlers to the script threads, which never waits for a script. So with N processes waiting, a
// process's next event waits behind at most one event of each other process, and a page of a process with P pages
// waiting gets every P-th of its process's turns.
// Queue never waits for an event to run. The thread's lock is a leaf; the handler runs with it released.
class PointerThread {
 public:
  using Handler = std::function<void(const JEX_PointerEvent&)>;
  explicit PointerThread(Handler handler, PointerThreadLimits limits = {});
  // Stops first.
  ~PointerThread();
  PointerThread(const PointerThread&) = delete;
  PointerThread& operator=(const PointerThread&) = delete;

  // Starts the thread; false when it could not start (events are then dropped).
  bool Start();
  // Queues the event of the page of client process `client` (ScriptClientOf of the page's process and the page);
  // false when it was dropped (the window's queue is full of buttons, or the thread does not run). One log line per
  // burst of drops of a window.
  bool Queue(uint64_t client, uint64_t page, const JEX_PointerEvent& event);
  // The window's waiting events go (its window goes).
  void ForgetWindow(uint32_t clientWindow);
  // Ends the thread after the event under way; waiting events are dropped, later ones refused. Call it holding no
  // engine lock: the event under way may be waiting for one.
  void Stop();

  // Waits until no event waits or runs, for at most `limit`; true when that came.
  bool WaitIdle(std::chrono::milliseconds limit) const;
  // Events waiting.
  size_t Waiting() const;

 private:
  struct WindowQueue {
    uint64_t page = 0;
    // Tells the window's turn apart from that of an earlier queue of the same handle.
    uint64_t serial = 0;
    std::deque<JEX_PointerEvent> events;
    bool dropLogged = false;
  };
  struct Turn {
    uint32_t clientWindow = 0;
    uint64_t serial = 0;
  };
  // One client process with a window in turn: its pages in the order they are served, and each page's windows with
  // events, in turn. A page is in `pages` exactly while its deque in `windows` is not empty.
  struct ClientTurns {
    std::deque<uint64_t> pages;
    std::map<uint64_t, std::deque<Turn>> windows;
  };
  void Body();
  // Under the lock: the next event in turn; false when none waits. The client, page or window whose event it takes
  // goes to the back of its turns when it has more.
  bool TakeNext(JEX_PointerEvent& event);
  bool TakePageEvent(ClientTurns& client, JEX_PointerEvent& event);
  bool TakeWindowEvent(std::deque<Turn>& turns, JEX_PointerEvent& event);

  const Handler m_handler;
  const PointerThreadLimits m_limits;
  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  std::map<uint32_t, WindowQueue> m_windows;
  // Clients with a window in turn, in the order they are served.
  std::deque<uint64_t> m_clients;
  std::map<uint64_t, ClientTurns> m_clientTurns;
  uint64_t m_nextSerial = 1;
  size_t m_waiting = 0;
  bool m_running = false;
  bool m_busy = false;
  bool m_stopping = false;
  platform::Thread m_thread;
};
