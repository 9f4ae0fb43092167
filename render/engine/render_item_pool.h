// JEX_RenderItemPool and RenderItem: the fixed-capacity lists of drawable containers one camera draws, with their
// comparators.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/math_matrix.h"

class JEX_Container;
class JEX_DVEContainer;

// One drawable container as the upload pass found it this frame.
struct RenderItem {
  // The node's world matrix as the upload pass computed it; not owned.
  const JEX_Matrix4* worldMatrix = nullptr;
  std::shared_ptr<JEX_Container> node;
  // The nearest enclosing container whose z-sort-off function is on; empty outside such a group.
  std::shared_ptr<JEX_Container> groupKey;
  float depth = 0.0f;
  float alpha = 1.0f;
  int32_t sequence = 0;
  uint8_t linkTarget = 0;
};

using RenderItemCompare = int (*)(const void*, const void*);

// Ascending depth; equal depths compare equal.
int CompareOpaqueItems(const void* a, const void* b);
// Ascending group key (as an address), then far items first, then ascending sequence number.
int CompareTransparentItems(const void* a, const void* b);
// The order of a scene's video-effect containers: true when a's drawing order is below b's.
bool LessByDepth(const std::shared_ptr<JEX_DVEContainer>& a, const std::shared_ptr<JEX_DVEContainer>& b);

// Records are allocated the first time their slot is used and reused in every later frame; per camera only the
// count is reset.
class JEX_RenderItemPool {
 public:
  JEX_RenderItemPool(size_t capacity, RenderItemCompare compare);

  // The record of slot count (then counted), or null when the pool is full.
  RenderItem* Acquire();
  // Destroys every record (releasing nodes and group keys); the count stays.
  void Clear();
  RenderItem* Find(const JEX_Container* node) const;
  // Index of the first used item with the group key (the items must be sorted by key), or -1.
  int32_t LowerBound(const JEX_Container* groupKey) const;
  void Sort();

  size_t Count() const { return m_count; }
  void SetCount(size_t count) { m_count = count < m_capacity ? count : m_capacity; }
  size_t Capacity() const { return m_capacity; }
  RenderItem* At(size_t index) const { return index < m_count ? m_items[index].get() : nullptr; }

 private:
  std::vector<std::unique_ptr<RenderItem>> m_items;
  RenderItemCompare m_compare;
  size_t m_count = 0;
  size_t m_capacity;
};

inline constexpr size_t kOpaqueItemCapacity = 4096;
inline constexpr size_t kTransparentItemCapacity = 4096;
inline constexpr size_t kMaskItemCapacity = 512;
// The largest texture side a video frame gets.
inline constexpr uint32_t kLargestPowerOfTwo = 131072;

// The smallest power of two not below size and at least 16; 0 (no texture) above 131072.
uint32_t NextPowerOfTwo(uint32_t size);
