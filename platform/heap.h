// The process's heap: how many arenas the allocator keeps, which blocks it maps on their own, and giving the free
// memory of its arenas back to the system once work that freed much of it ends.
#pragma once

#include <cstddef>

namespace platform {

// Arenas the allocator keeps at most. Threads beyond that share them: each arena holds on to what its threads
// freed, so eight arenas of a busy moment had kept some 500 MiB after the work ended.
inline constexpr int kHeapArenas = 2;
// Blocks from this size up are mapped on their own and given back whole when freed (the allocator would otherwise
// raise this threshold to 32 MiB as such blocks come and go, and keep later ones in its arenas).
inline constexpr size_t kHeapMapAboveBytes = 256u * 1024;

// Sets both; called first thing in a program's main, before any thread starts.
void BoundHeap();
// Gives the free memory of every arena back to the system on the release thread (background_release.h), soon:
// requests made while one waits there are one. Nothing waits for it.
void GiveBackFreedHeapSoon();
// How many times the free memory was given back so far (for tests).
size_t HeapGivenBackCount();

}  // namespace platform
