// The free ranges of the cache store: an ordered map of offset to length with best-fit search.
#pragma once

#include <cstdint>
#include <map>

// Blocks never overlap and never touch (touching blocks are merged), and the free total is always the sum of
// their lengths. Carve and Release refuse, changing nothing, a range that would break that: the store only ever
// carves free space and releases space it had carved, so a refusal means its own bookkeeping was damaged.
class CacheFreeSpaceMap {
 public:
  // One free block [0, size).
  void Reset(uint32_t size);
  // Marks [offset, offset + length) as used; false when the range is not wholly inside one free block.
  bool Carve(uint32_t offset, uint32_t length);
  // Marks [offset, offset + length) as free again; false when any of it is free already or lies past the end.
  bool Release(uint32_t offset, uint32_t length);
  // Offset of the block that holds length bytes: the first exact fit in offset order, else the smallest excess
  // (lowest offset on ties). False when no block is large enough.
  bool FindBestFit(uint32_t length, uint32_t& offset) const;
  // The map now covers [0, newSize): [old size, newSize) becomes free, joined to a block that ends at the old size.
  void Extend(uint32_t newSize);

  uint32_t TotalSize() const { return m_totalSize; }
  uint32_t FreeTotal() const { return m_freeTotal; }
  const std::map<uint32_t, uint32_t>& Blocks() const { return m_blocks; }

 private:
  std::map<uint32_t, uint32_t> m_blocks;  // offset -> length
  uint32_t m_totalSize = 0;
  uint32_t m_freeTotal = 0;
};
