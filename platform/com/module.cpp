// The serving loop, the module lock count with its grace monitor, and the window bindings of connections.
#include "platform/com/module.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/com/server_connection.h"
#include "platform/message_queue.h"
#include "platform/window_handles.h"

namespace platform {

namespace {

// Thread messages of the serving loop (hwnd 0, so no window message is ever taken for one).
constexpr UINT kRunTaskMessage = WM_APP + 0x3C01;
constexpr UINT kQuitServingMessage = WM_APP + 0x3C02;
// The wParam of a quit message posted because the grace ran out (0 for Quit).
constexpr WPARAM kQuitForGrace = 1;

}  // namespace

struct ComModule::State {
  std::mutex mutex;
  std::condition_variable changed;
  uint32_t lockCount = 0;
  uint64_t lockGeneration = 0;  // counts every Lock, so a lock taken and given back within the grace restarts it
  uint32_t graceMs = 5000;
  uint32_t mainThread = 0;
  bool serving = false;
  bool stopMonitor = false;
  // Main thread only: the serving loop ends after the message it dispatches (Quit), or, for a grace that ran out,
  // when no client came since (the message may be taken long after, in the modal loop of a box).
  bool quitAsked = false;
  bool graceOver = false;
  uint64_t graceGeneration = 0;  // the lockGeneration the grace that ran out began with (under mutex)
  std::deque<std::function<void()>> tasks;
  ClosingCallback closing;
  // Changed on the main thread only; read there and by the calls served on connection threads.
  mutable std::mutex bindingsMutex;
  std::map<uint32_t, std::weak_ptr<ServerConnection>> bindings;
};

ComModule::ComModule() : m_state(std::make_shared<State>()) {}

ComModule& ComModule::Instance() {
  static ComModule* module = new ComModule();  // lives to the end of the process; I/O threads may still post
  return *module;
}

void ComModule::SetGraceMs(uint32_t ms) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->graceMs = ms;
  m_state->changed.notify_all();
}

void ComModule::Lock() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  ++m_state->lockCount;
  ++m_state->lockGeneration;
  m_state->changed.notify_all();
}

void ComModule::Unlock() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (m_state->lockCount != 0) --m_state->lockCount;
  m_state->changed.notify_all();
}

uint32_t ComModule::LockCount() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->lockCount;
}

void ComModule::SetClosingCallback(ClosingCallback callback) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->closing = std::move(callback);
}

bool ComModule::AdoptMainThread() {
  const uint32_t self = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->mainThread != 0) return m_state->mainThread == self;
    m_state->mainThread = self;
  }
  // The thread's queue is made now, so that posts from I/O threads find it before the loop first waits. The
  // wake-ups are served wherever the thread dispatches messages: in the serving loop and in the modal loop of a
  // box or a menu the thread shows.
  std::shared_ptr<State> state = m_state;
  SetThreadMessageHandler(kRunTaskMessage, [state](const MSG&) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->tasks.empty()) return;
      task = std::move(state->tasks.front());
      state->tasks.pop_front();
    }
    task();
  });
  SetThreadMessageHandler(kQuitServingMessage, [state](const MSG& msg) {
    if (msg.wParam == kQuitForGrace) {
      state->graceOver = true;
    } else {
      state->quitAsked = true;
    }
  });
  return true;
}

bool ComModule::PostToMainThread(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (m_state->mainThread == 0) return false;
  // One wake message per task keeps calls in their place among the window messages of the thread. The wake is
  // never refused for the queue's fill (window posts may have filled it): the tasks bound themselves, each
  // connection having at most its creation, one call and its closing waiting.
  if (!PostServiceMessage(m_state->mainThread, kRunTaskMessage, 0, 0)) return false;
  m_state->tasks.push_back(std::move(task));
  return true;
}

bool ComModule::PostServiceToMainThread(uint32_t message) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->mainThread != 0 && PostServiceMessage(m_state->mainThread, message, 0, 0);
}

int ComModule::Serve() {
  if (!AdoptMainThread()) return -1;
  std::shared_ptr<State> state = m_state;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->serving = true;
    state->stopMonitor = false;
  }
  std::thread monitor([state] {
    std::unique_lock<std::mutex> lock(state->mutex);
    while (!state->stopMonitor) {
      state->changed.wait(lock, [&] { return state->stopMonitor || state->lockCount == 0; });
      if (state->stopMonitor) break;
      const uint64_t generation = state->lockGeneration;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(state->graceMs);
      const auto restarted = [&] {
        return state->stopMonitor || state->lockCount != 0 || state->lockGeneration != generation;
      };
      if (state->changed.wait_until(lock, deadline, restarted)) continue;
      state->graceGeneration = generation;
      PostServiceMessage(state->mainThread, kQuitServingMessage, kQuitForGrace, 0);
      // Serving ends when the loop takes the message, unless a client came meanwhile; then a new grace begins
      // once the lock count is back at zero.
      state->changed.wait(lock, restarted);
    }
  });
  MSG msg;
  for (;;) {
    if (state->quitAsked) break;
    if (std::exchange(state->graceOver, false)) {
      std::lock_guard<std::mutex> lock(state->mutex);
      // Only when no client holds the module, none came since the grace began, and no Create waits to run.
      if (state->lockCount == 0 && state->lockGeneration == state->graceGeneration && state->tasks.empty()) break;
      ++state->lockGeneration;  // the monitor starts the grace again
      state->changed.notify_all();
    }
    if (GetMessage(&msg, 0, 0, 0) <= 0) break;
    DispatchMessage(&msg);
  }
  state->quitAsked = false;
  state->graceOver = false;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->serving = false;
    state->stopMonitor = true;
    state->changed.notify_all();
  }
  monitor.join();
  return 0;
}

void ComModule::Quit() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (m_state->mainThread != 0) PostServiceMessage(m_state->mainThread, kQuitServingMessage, 0, 0);
}

HRESULT ComModule::BindWindow(uint32_t hwnd, const std::shared_ptr<ServerConnection>& connection) {
  {
    std::lock_guard<std::mutex> lock(m_state->bindingsMutex);
    auto found = m_state->bindings.find(hwnd);
    if (found != m_state->bindings.end()) {
      std::shared_ptr<ServerConnection> holder = found->second.lock();
      if (holder == connection) return S_OK;
      if (holder && !holder->Closed()) return E_ACCESSDENIED;
    }
  }
  std::weak_ptr<ServerConnection> weak = connection;
  const bool routed = SetWindowRoute(hwnd, [weak](const MSG& msg) {
    std::shared_ptr<ServerConnection> target = weak.lock();
    return target != nullptr && target->PostToWindow(msg);
  });
  if (!routed) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_state->bindingsMutex);
  m_state->bindings[hwnd] = connection;
  return S_OK;
}

HRESULT ComModule::WindowAccess(uint32_t hwnd, const ServerConnection* connection) const {
  {
    std::lock_guard<std::mutex> lock(m_state->bindingsMutex);
    const auto found = m_state->bindings.find(hwnd);
    if (found != m_state->bindings.end()) {
      const std::shared_ptr<ServerConnection> holder = found->second.lock();
      if (holder && !holder->Closed()) return holder.get() == connection ? S_OK : E_ACCESSDENIED;
    }
  }
  // 0 names no window. A window no connection holds is its owner's alone: a call of another process on it
  // before it is bound (its handle guessed, handles being given in order) would leave work that acts on the
  // window once its owner binds it.
  if (hwnd == 0) return S_OK;
  const int32_t peer = connection->PeerProcess();
  return peer != 0 && WindowHandleOwner(hwnd) == peer ? S_OK : E_ACCESSDENIED;
}

void ComModule::UnbindWindow(uint32_t hwnd, const ServerConnection* connection) {
  {
    std::lock_guard<std::mutex> lock(m_state->bindingsMutex);
    auto found = m_state->bindings.find(hwnd);
    if (found == m_state->bindings.end()) return;
    std::shared_ptr<ServerConnection> holder = found->second.lock();
    // A handle another connection has taken over since keeps its route.
    if (holder && holder.get() != connection) return;
    m_state->bindings.erase(found);
  }
  RemoveWindowRoute(hwnd);
}

void ComModule::RunClosingCallback(const std::vector<uint32_t>& handles) {
  ClosingCallback callback;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    callback = m_state->closing;
  }
  if (callback) callback(handles);
}

}  // namespace platform
