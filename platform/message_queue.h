// Per-thread message queues: post, send, get, peek, dispatch, quit, the wake handle and routes to other processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/messages.h"

namespace platform {

// A queue holds at most this many posted messages; a post past it fails and one line is logged, so a window
// whose thread never pumps cannot grow memory without end. Pointer moves take no room of their own: a move posted
// while the window's newest waiting message is a move replaces that one, as the pointer is where it last went.
constexpr size_t kMessageQueueLimit = 10000;

// Kernel id of the calling thread; PostThreadMessage names threads by it.
uint32_t GetCurrentThreadId();

// Puts the message into the queue of the thread that owns hwnd and returns at once. A handle of another process
// goes through the route installed for it. False for 0, an unknown or destroyed handle, a thread that has ended, a
// full queue, a handle without route, or a route that fails.
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Posts a message without window (hwnd 0) to the queue of a thread. False when the thread has no queue.
bool PostThreadMessage(uint32_t threadId, UINT message, WPARAM wParam, LPARAM lParam);

// A service of a thread (a component server's calls) is woken by thread messages of its own number, served by a
// handler that DispatchMessage runs, in the thread's own loop as in a modal one. Null removes the handler.
using ThreadMessageHandler = std::function<void(const MSG& msg)>;
void SetThreadMessageHandler(UINT message, ThreadMessageHandler handler);
// Posts a thread message as PostThreadMessage does, but past the queue's bound: for the wake-ups of a service,
// whose poster bounds how many can wait, so that a queue filled by window posts never loses one.
bool PostServiceMessage(uint32_t threadId, UINT message, WPARAM wParam, LPARAM lParam);

// The wait of a modal box or menu: serves the calling thread's messages until done() answers true. Sent messages
// are served and the posted messages of the thread's windows and its service messages are dispatched, so the
// calls and posts the thread serves go on while the box is up; other thread messages and WM_QUIT stay queued for
// the thread's own loop. done() is asked before each message and after WakeModalLoop for the thread. Nested
// loops are fine: each ends on its own condition.
void RunModalLoop(const std::function<bool()>& done);
void WakeModalLoop(uint32_t threadId);
// Asks the calling thread's message loop to end: GetMessage answers 0 with WM_QUIT once the posted messages are
// taken.
void PostQuitMessage(int exitCode);

// Runs the window's procedure and returns its result. For a window of another thread of this process the message
// waits in that thread's queue, ahead of posted messages, until the thread takes messages; meanwhile messages sent
// to the calling thread are still served, so two threads sending to each other do not lock up. 0 for an unknown or
// destroyed window, for a window of another process, and when the owning thread ends before answering.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Waits for the next message of the calling thread: sent messages are served first (their procedures run inside
// this call), then posted messages in order, then WM_QUIT, then WM_PAINT of windows with something to repaint.
// hwnd 0 takes every message; otherwise only those of that window. first and last 0 take every number, otherwise
// only numbers in first..last. Answers 1 for a message, 0 for WM_QUIT, -1 when hwnd is not a window of the thread.
int GetMessage(MSG* msg, HWND hwnd, UINT first, UINT last);
// The same without waiting: false when nothing is there. With PM_NOREMOVE the message stays in the queue.
bool PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT removeFlags);
// Runs the procedure of the message's window, or the handler of a thread message of the calling thread (nothing, 0,
// for other thread messages and windows that are gone).
LRESULT DispatchMessage(const MSG* msg);

// A descriptor that polls readable while the calling thread's queue holds something to take, so a thread can
// wait for its sockets and its messages at once. Owned by the queue; -1 when it cannot be made.
int GetMessageWakeHandle();

// A message number in kFirstRegisteredMessage..kLastRegisteredMessage for a name: the same name (compared without
// case) gives the same number in every process of the user session. 0 for an empty name, one longer than 255
// bytes or holding a line break, or when the session's list cannot be read or written or is full.
UINT RegisterWindowMessage(const std::string& name);

// How a post reaches a window of another process: the component connection that registered the window installs
// one. It answers whether the message was handed on.
using WindowRoute = std::function<bool(const MSG& msg)>;
// Installs (or replaces) the route of a handle; false for 0, 1 and handles of this process.
bool SetWindowRoute(HWND hwnd, WindowRoute route);
// Removes the route of a handle. A child of another process reached through it is forgotten with it: the pointer
// no longer finds it over its parent.
void RemoveWindowRoute(HWND hwnd);

}  // namespace platform
