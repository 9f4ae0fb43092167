// The release thread: one per process, started with the first release, never ended (it waits for work).
#include "platform/background_release.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/thread.h"

namespace platform {

namespace {

struct ReleaseQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> waiting;
  uint64_t queued = 0;  // releases ever queued
  uint64_t done = 0;    // releases ever run
  pid_t threadOf = 0;   // the process whose release thread runs (a forked child has none)
};

// Lives to the end of the process: the release thread may still use it while the process exits.
ReleaseQueue& Queue() {
  static ReleaseQueue* queue = new ReleaseQueue();
  return *queue;
}

void RunReleases(ReleaseQueue& queue) {
  std::unique_lock<std::mutex> lock(queue.mutex);
  for (;;) {
    queue.changed.wait(lock, [&] { return !queue.waiting.empty(); });
    std::function<void()> release = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    lock.unlock();
    release();
    release = nullptr;  // what it held goes here too, not under the lock
    lock.lock();
    ++queue.done;
    queue.changed.notify_all();
  }
}

}  // namespace

void ReleaseInBackground(std::function<void()> release) {
  ReleaseQueue& queue = Queue();
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (queue.threadOf != getpid()) {
      // The releases are system calls: a small stack does.
      constexpr size_t kStackBytes = 256u * 1024;
      if (StartDetachedThread("PomlyRelease", kStackBytes, [&queue] { RunReleases(queue); })) {
        queue.threadOf = getpid();
      }
    }
    if (queue.threadOf == getpid()) {
      queue.waiting.push_back(std::move(release));
      ++queue.queued;
      queue.changed.notify_all();
      return;
    }
  }
  release();
}

void WaitForBackgroundReleases() {
  ReleaseQueue& queue = Queue();
  std::unique_lock<std::mutex> lock(queue.mutex);
  if (queue.threadOf != getpid()) return;
  const uint64_t target = queue.queued;
  queue.changed.wait(lock, [&] { return queue.done >= target; });
}

}  // namespace platform
