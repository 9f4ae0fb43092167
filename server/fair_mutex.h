// FairMutex: a mutex handed to its waiters in the order they asked for it (the importer's role).
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

namespace pomly::server {

// A lock with std::mutex's interface that an unlock hands straight to the thread that has waited longest, so a
// thread that takes it again at once (the importer between two of its commands) never passes a thread already
// waiting. Of the threads that want it, each waits at most for the holder's one hold and for one hold of each
// thread that asked before it; a thread that asks again joins the end. Not recursive; unlock by the holder only.
class FairMutex {
 public:
  FairMutex() = default;
  FairMutex(const FairMutex&) = delete;
  FairMutex& operator=(const FairMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  struct Waiter {
    std::condition_variable granted;
    bool owns = false;
  };

  std::mutex m_mutex;
  bool m_held = false;
  // Each on its own thread's stack until the unlock that hands it the lock; that unlock wakes it under m_mutex,
  // so the waiter cannot return and take its condition with it before the notify ends.
  std::deque<Waiter*> m_waiters;
};

}  // namespace pomly::server
