// The heap's bounds and giving its free memory back, on the release thread.
#include "platform/heap.h"

#include <malloc.h>

#include <atomic>

#include "platform/background_release.h"

namespace platform {

namespace {

std::atomic<bool> g_trimWaiting{false};
std::atomic<size_t> g_trims{0};

}  // namespace

void BoundHeap() {
  mallopt(M_ARENA_MAX, kHeapArenas);
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapMapAboveBytes));
}

void GiveBackFreedHeapSoon() {
  if (g_trimWaiting.exchange(true)) return;
  ReleaseInBackground([] {
    // Cleared first: memory freed while the trim runs asks for another.
    g_trimWaiting.store(false);
    malloc_trim(0);
    g_trims.fetch_add(1);
  });
}

size_t HeapGivenBackCount() { return g_trims.load(); }

}  // namespace platform
