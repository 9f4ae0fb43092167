// Named threads with start and join.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform {

class Thread {
 public:
  Thread() = default;
  ~Thread();  // joins a thread that is still running
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts body on a new thread that debuggers show under name (cut to 15 bytes). False when a thread is
  // already running here or none could be started. A stackBytes of 0 gives the system's default stack; another
  // value gives a stack of that size (rounded up to whole pages), for threads of which a process runs thousands.
  bool Start(const std::string& name, std::function<void()> body, size_t stackBytes = 0);
  // Waits for the thread without time-out; does nothing when none was started or it was already joined.
  void Join();
  bool Running() const { return m_thread.joinable() || m_sized; }
  // True once the body of the last started thread has returned (joined or not); false before any start and
  // while the body still runs. Lets an owner reap a finished thread without waiting on a running one.
  bool Finished() const { return m_finished != nullptr && m_finished->load(std::memory_order_acquire); }

 private:
  bool StartSized(std::function<void()> run, size_t stackBytes);
  std::thread m_thread;
  // A thread started with a stack of a given size (std::thread cannot set one).
  pthread_t m_sizedThread{};
  bool m_sized = false;
  // Shared with the thread so that a thread left to end on its own never writes into a destroyed owner.
  std::shared_ptr<std::atomic<bool>> m_finished;
};

// Decides whether a thread of the given name may start: tests put a double here to play a system that can make
// no more threads (Start then answers false as it does when the system refuses). Null lets every start through.
using ThreadStartGate = bool (*)(const std::string& name);
void SetThreadStartGate(ThreadStartGate gate);

// Starts body on a thread of its own that nothing joins, under name (cut as above), with a stack of stackBytes (0:
// the system's default). The body must own or share everything it uses: its starter may be gone before it ends.
// False when the start gate refuses it or none could be started.
bool StartDetachedThread(const std::string& name, size_t stackBytes, std::function<void()> body);

// Name of the calling thread as debuggers see it.
std::string CurrentThreadName();

}  // namespace platform
