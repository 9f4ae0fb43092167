// PointerThread: per-window queues of pointer events, served process by process, then page by page, on the engine's
// pointer thread.
#include "engine/pointer_thread.h"

#include <algorithm>
#include <exception>

#include "core/logger.h"

// Moves pointer events from the calling threads to one worker. Queue stores an event in its
// window's queue and, when that queue was empty, gives the window a turn under its page and
// client. Body sleeps until something waits, then TakeNext, TakePageEvent and TakeWindowEvent each
// pop the front of their level and put it back at the end if it has more. m_lock guards all of
// this state, m_waiting is the sum of the window queues' sizes, and m_changed wakes both the
// worker and WaitIdle.
PointerThread::PointerThread(Handler handler, PointerThreadLimits limits)
    : m_handler(std::move(handler)), m_limits(limits) {}

PointerThread::~PointerThread() { Stop(); }

bool PointerThread::Start() {
  std::lock_guard<std::mutex> hold(m_lock);
  // Starting twice is harmless and returns true while the thread runs. Stop leaves m_stopping set,
  // so a stopped object cannot be started again.
  if (m_running || m_stopping) return m_running;
  m_running = m_thread.Start("PointerThread", [this] { Body(); });
  return m_running;
}

bool PointerThread::Queue(uint64_t client, uint64_t page, const JEX_PointerEvent& event) {
  bool logDrop = false;
  bool queued = true;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_running || m_stopping) return false;
    auto found = m_windows.find(event.clientWindow);
    if (found == m_windows.end()) {
      found = m_windows.emplace(event.clientWindow, WindowQueue{}).first;
      // A fresh serial makes turns left over from a forgotten queue of the same handle fail the
      // match in TakeWindowEvent.
      found->second.serial = m_nextSerial++;
    }
    WindowQueue& window = found->second;
    std::deque<JEX_PointerEvent>& events = window.events;
    // Taken before the push: a window that already has events has its turn, and a second one would
    // serve it twice per round.
    const bool wasIdle = events.empty();
    if (!events.empty() && event.kind == JEX_PointerEvent::Kind::Move &&
        events.back().kind == JEX_PointerEvent::Kind::Move) {
      // The count stays as it is, since one move takes another's place. With Move, LeftDown, Move
      // waiting, a new Move replaces the last one only.
      events.back() = event;
    } else {
      // With a limit of 16 and 16 waiting, the oldest move goes and the new event brings the queue
      // back to 16; if all 16 are buttons, the new event is refused.
      if (events.size() >= m_limits.windowEvents) {
        const auto move = std::find_if(events.begin(), events.end(), [](const JEX_PointerEvent& waiting) {
          return waiting.kind == JEX_PointerEvent::Kind::Move;
        });
        if (move != events.end()) {
          events.erase(move);
          --m_waiting;
        } else {
          queued = false;
        }
        logDrop = !window.dropLogged;
        window.dropLogged = true;
      }
      if (queued) {
        events.push_back(event);
        ++m_waiting;
      }
    }
    if (wasIdle && !events.empty()) {
      // The window's page (the one that bound it last) and that page's process take it into their turns.
      window.page = page;
      ClientTurns& clientTurns = m_clientTurns[client];
      // Each emptiness test comes before the push below it, so a client or page is listed once
      // however many windows it has in turn.
      if (clientTurns.pages.empty()) m_clients.push_back(client);
      std::deque<Turn>& turns = clientTurns.windows[page];
      if (turns.empty()) clientTurns.pages.push_back(page);
      turns.push_back({event.clientWindow, window.serial});
      m_changed.notify_all();
    }
  }
  // Logged after the lock is released, so that a slow log holds up neither the worker nor other
  // callers.
  if (logDrop) {
    if (JEX_Logger* logger = JEX_Logger::Instance()) {
      logger->Log("Engine", 1, "Pointer events of window %u come faster than they are handled: some are dropped",
                  event.clientWindow);
    }
  }
  return queued;
}

void PointerThread::ForgetWindow(uint32_t clientWindow) {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto found = m_windows.find(clientWindow);
  if (found == m_windows.end()) return;
  // Its turn, if any, is passed over when it comes (the serial no longer matches).
  m_waiting -= found->second.events.size();
  m_windows.erase(found);
  m_changed.notify_all();
}

void PointerThread::Stop() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopping = true;
    m_changed.notify_all();
  }
  // Joined without m_lock: Body needs the lock again after its handler returns, and would never
  // end if it were held here.
  m_thread.Join();
  std::lock_guard<std::mutex> hold(m_lock);
  m_running = false;
  m_windows.clear();
  m_clients.clear();
  m_clientTurns.clear();
  m_waiting = 0;
  m_changed.notify_all();
}

bool PointerThread::WaitIdle(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> hold(m_lock);
  // The event under way has already left m_waiting, hence m_busy. A thread that does not run
  // counts as idle, so this also returns true before Start.
  return m_changed.wait_for(hold, limit, [this] { return (m_waiting == 0 && !m_busy) || !m_running; });
}

size_t PointerThread::Waiting() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_waiting;
}

bool PointerThread::TakeWindowEvent(std::deque<Turn>& turns, JEX_PointerEvent& event) {
  while (!turns.empty()) {
    const Turn turn = turns.front();
    turns.pop_front();
    const auto found = m_windows.find(turn.clientWindow);
    if (found == m_windows.end() || found->second.serial != turn.serial || found->second.events.empty()) continue;
    WindowQueue& window = found->second;
    event = window.events.front();
    window.events.pop_front();
    --m_waiting;
    if (window.events.empty()) {
      window.dropLogged = false;
    } else {
      // Windows A with two events and B with one are served A, B, A.
      turns.push_back(turn);
    }
    return true;
  }
  return false;
}

bool PointerThread::TakePageEvent(ClientTurns& client, JEX_PointerEvent& event) {
  while (!client.pages.empty()) {
    const uint64_t page = client.pages.front();
    client.pages.pop_front();
    const auto turnsFound = client.windows.find(page);
    if (turnsFound == client.windows.end()) continue;
    const bool taken = TakeWindowEvent(turnsFound->second, event);
    // Tested even when nothing was taken: turns that were all stale leave the page empty, and it
    // must go before the loop tries the next one.
    if (turnsFound->second.empty()) {
      client.windows.erase(turnsFound);
    } else {
      client.pages.push_back(page);
    }
    if (taken) return true;
  }
  return false;
}

bool PointerThread::TakeNext(JEX_PointerEvent& event) {
  while (!m_clients.empty()) {
    const uint64_t key = m_clients.front();
    m_clients.pop_front();
    const auto found = m_clientTurns.find(key);
    if (found == m_clientTurns.end()) continue;
    const bool taken = TakePageEvent(found->second, event);
    // Done before returning the event, so that a client stays in m_clients exactly while it has
    // pages in turn.
    if (found->second.pages.empty()) {
      m_clientTurns.erase(found);
    } else {
      m_clients.push_back(key);
    }
    if (taken) return true;
  }
  return false;
}

void PointerThread::Body() {
  std::unique_lock<std::mutex> hold(m_lock);
  for (;;) {
    m_changed.wait(hold, [this] { return m_stopping || m_waiting != 0; });
    if (m_stopping) return;
    JEX_PointerEvent event;
    if (!TakeNext(event)) continue;
    // Set under the same hold of the lock that took the event, so WaitIdle cannot see an idle
    // moment between taking and running it.
    m_busy = true;
    hold.unlock();
    // A handler that throws costs its own event only; the loop still reaches the lines that clear
    // m_busy and wake the waiters.
    try {
      m_handler(event);
    } catch (const std::exception& error) {
      if (JEX_Logger* logger = JEX_Logger::Instance()) {
        logger->Log("Engine", 1, "A pointer event of window %u failed: %s", event.clientWindow, error.what());
      }
    } catch (...) {
      if (JEX_Logger* logger = JEX_Logger::Instance()) {
        logger->Log("Engine", 1, "A pointer event of window %u failed", event.clientWindow);
      }
    }
    hold.lock();
    m_busy = false;
    m_changed.notify_all();
  }
}
