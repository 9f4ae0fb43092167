// The serving module of a component server: main-thread loop, lock count with grace, window bindings.
// Also the closing callback that learns the windows of a connection that went away.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/com/hresult.h"

namespace platform {

class ServerConnection;

// One per process. Its main thread is the thread that first registers a class object (or calls Serve); every
// call from a client runs there, in the order the calls arrived, between the window messages of that thread. A
// box or menu the thread shows runs a modal loop that goes on serving the calls, so a call may run while another
// waits in such a box (never one of the same connection: a client has one call in flight).
class ComModule {
 public:
  static ComModule& Instance();

  // How long the lock count must stay at zero before Serve ends (5000 ms unless changed). A new lock within
  // the grace starts it again.
  void SetGraceMs(uint32_t ms);
  void Lock();
  void Unlock();
  uint32_t LockCount() const;

  // Runs on the main thread with the window handles still bound through a connection when it closes (dropped
  // or released by the client), after the calls it had sent have run: each handle once for every binding call of
  // that connection not matched by an unbinding one, so a handle another connection has bound since keeps that
  // connection's bindings. The routes of the handles the connection still held are gone by then.
  using ClosingCallback = std::function<void(const std::vector<uint32_t>& handles)>;
  void SetClosingCallback(ClosingCallback callback);

  // The message loop of the main thread: dispatches window messages and runs the queued calls until the lock
  // count has stayed at zero for the grace (the wait for a first client counts too) or Quit is called. 0 when
  // it ended so; -1 when called on another thread than the module's main thread.
  int Serve();
  void Quit();

  // Internal to the layer: queues work for the main thread (false when the main thread takes no more).
  bool PostToMainThread(std::function<void()> task);
  // Internal to the layer: wakes a service of the main thread's own (a thread message of that number, whose handler
  // the main thread has set), apart from the queued calls; the caller bounds how many wait. False without a main
  // thread.
  bool PostServiceToMainThread(uint32_t message);
  // Binds or unbinds a client window to a connection (main thread only). Bind is refused with E_ACCESSDENIED
  // while another live connection holds the handle, E_INVALIDARG when no route can be set for it.
  HRESULT BindWindow(uint32_t hwnd, const std::shared_ptr<ServerConnection>& connection);
  void UnbindWindow(uint32_t hwnd, const ServerConnection* connection);
  // S_OK when the connection may make a call naming the handle: it holds the handle, or no live connection does
  // and the handle is a window of the connection's peer process (or 0); else E_ACCESSDENIED (any thread).
  HRESULT WindowAccess(uint32_t hwnd, const ServerConnection* connection) const;
  void RunClosingCallback(const std::vector<uint32_t>& handles);
  // Records the calling thread as the main thread unless one is recorded; false when another thread is.
  bool AdoptMainThread();

  struct State;

 private:
  ComModule();
  std::shared_ptr<State> m_state;
};

}  // namespace platform
