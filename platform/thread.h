// Named threads with start and join.
#pragma once

#include <functional>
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
  // already running here or none could be started.
  bool Start(const std::string& name, std::function<void()> body);
  // Waits for the thread without time-out; does nothing when none was started or it was already joined.
  void Join();
  bool Running() const { return m_thread.joinable(); }

 private:
  std::thread m_thread;
};

// Name of the calling thread as debuggers see it.
std::string CurrentThreadName();

}  // namespace platform
