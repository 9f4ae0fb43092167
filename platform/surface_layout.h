// Inside the surfaces: the layout of a surface file, shared by its writer and its readers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/surface.h"

namespace platform::surface_layout {

// File layout: a header page, then two pixel slots of the largest frame. The file is sparse, so only the pages a
// frame touches take memory. Frame k (k = 1, 2, ...) goes into slot k & 1; the sequence is 2k - 1 while it is
// written and 2k once it is whole. A reader that copied frame k from its slot knows the copy is whole when, after
// copying, the sequence has not reached 2k + 3: only frame k + 2 writes into that slot again.
inline constexpr char kMagic[4] = {'P', 'S', 'F', '1'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderBytes = 4096;
constexpr uint64_t kSlotBytes = static_cast<uint64_t>(kMaxSurfaceDimension) * kMaxSurfaceDimension * 4;
constexpr uint64_t kFileBytes = kHeaderBytes + 2 * kSlotBytes;
constexpr int kReadAttempts = 64;

struct SlotSize {
  std::atomic<uint32_t> width;
  std::atomic<uint32_t> height;
};

struct Header {
  char magic[4];
  uint32_t version;
  uint32_t maxWidth;
  uint32_t maxHeight;
  uint64_t slotBytes;
  std::atomic<uint64_t> sequence;
  SlotSize slots[2];
};
static_assert(sizeof(Header) <= kHeaderBytes);
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the header is shared between processes, so its atomics must not hide a lock");

inline uint32_t* SlotPixels(void* base, int slot) {
  return reinterpret_cast<uint32_t*>(static_cast<char*>(base) + kHeaderBytes + static_cast<size_t>(slot) * kSlotBytes);
}

}  // namespace platform::surface_layout
