// The free ranges of the cache store.
#include "loader/cache_free_space.h"

#include <iterator>

// Keeps the free ranges ordered by offset, so a range's neighbours are found with one lookup.
// Carve cuts a range out of a single block, and Release puts one back and joins it to the blocks
// it touches; both finish their checks before they change the map or the free total. FindBestFit
// only proposes an offset: the space stays free until the caller carves it. Reset sets the size
// that bounds Release, and Extend raises it.
void CacheFreeSpaceMap::Reset(uint32_t size) {
  m_blocks.clear();
  if (size != 0) m_blocks.emplace(0, size);
  m_totalSize = size;
  m_freeTotal = size;
}

bool CacheFreeSpaceMap::Carve(uint32_t offset, uint32_t length) {
  if (length == 0) return true;
  // The block that starts at or before offset is the only one that can hold the range.
  auto it = m_blocks.upper_bound(offset);
  if (it == m_blocks.begin()) return false;
  --it;
  // Both ends are 64-bit, as offset plus length could wrap in 32 bits and pass the check.
  const uint64_t blockEnd = static_cast<uint64_t>(it->first) + it->second;
  const uint64_t rangeEnd = static_cast<uint64_t>(offset) + length;
  if (rangeEnd > blockEnd) return false;

  m_freeTotal -= length;
  const uint32_t blockStart = it->first;
  if (blockStart == offset) {
    const uint32_t rest = it->second - length;
    m_blocks.erase(it);
    if (rest != 0) m_blocks.emplace(offset + length, rest);
  } else if (rangeEnd == blockEnd) {
    it->second -= length;
  } else {
    // A cut in the middle leaves two blocks: carving 20 at 140 from 100 -> 100 gives 100 -> 40 and
    // 160 -> 40.
    it->second = offset - blockStart;
    m_blocks.emplace(static_cast<uint32_t>(rangeEnd), static_cast<uint32_t>(blockEnd - rangeEnd));
  }
  return true;
}

bool CacheFreeSpaceMap::Release(uint32_t offset, uint32_t length) {
  if (length == 0) return true;
  const uint64_t rangeEnd = static_cast<uint64_t>(offset) + length;
  if (rangeEnd > m_totalSize) return false;

  auto next = m_blocks.lower_bound(offset);
  // The first block at or after offset must not start inside the range, and the one before must
  // not reach into it.
  if (next != m_blocks.end() && next->first < rangeEnd) return false;
  auto prev = next == m_blocks.begin() ? m_blocks.end() : std::prev(next);
  if (prev != m_blocks.end() && static_cast<uint64_t>(prev->first) + prev->second > offset) return false;

  m_freeTotal += length;
  uint32_t start = offset;
  uint32_t size = length;
  if (next != m_blocks.end() && next->first == rangeEnd) {
    size += next->second;
    next = m_blocks.erase(next);
  }
  // With 0 -> 40 and 60 -> 40 free, releasing 20 at 40 first absorbs the later block (size 60),
  // then grows the earlier one to 0 -> 100.
  if (prev != m_blocks.end() && prev->first + prev->second == offset) {
    prev->second += size;
    return true;
  }
  m_blocks.emplace_hint(next, start, size);
  return true;
}

bool CacheFreeSpaceMap::FindBestFit(uint32_t length, uint32_t& offset) const {
  bool found = false;
  uint32_t bestExcess = 0;
  for (const auto& [blockOffset, blockLength] : m_blocks) {
    if (blockLength < length) continue;
    const uint32_t excess = blockLength - length;
    if (excess == 0) {
      offset = blockOffset;
      return true;
    }
    if (!found || excess < bestExcess) {
      found = true;
      bestExcess = excess;
      offset = blockOffset;
    }
  }
  return found;
}

void CacheFreeSpaceMap::Extend(uint32_t newSize) {
  if (newSize <= m_totalSize) return;
  const uint32_t oldSize = m_totalSize;
  const uint32_t added = newSize - oldSize;
  m_totalSize = newSize;
  m_freeTotal += added;
  if (!m_blocks.empty()) {
    auto last = std::prev(m_blocks.end());
    if (last->first + last->second == oldSize) {
      last->second += added;
      return;
    }
  }
  // The old end was in use or the map was empty, so the added space becomes its own block.
  m_blocks.emplace(oldSize, added);
}
