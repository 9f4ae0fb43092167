// FairMutex: waiters are queued and an unlock hands the lock to the first, which never lets it fall free between.
#include "server/fair_mutex.h"

namespace pomly::server {

void FairMutex::lock() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_held) {
    m_held = true;
    return;
  }
  Waiter self;
  m_waiters.push_back(&self);
  self.granted.wait(lock, [&] { return self.owns; });
}

bool FairMutex::try_lock() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_held) return false;
  m_held = true;
  return true;
}

void FairMutex::unlock() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_waiters.empty()) {
    m_held = false;
    return;
  }
  Waiter* next = m_waiters.front();
  m_waiters.pop_front();
  next->owns = true;
  next->granted.notify_one();
}

}  // namespace pomly::server
