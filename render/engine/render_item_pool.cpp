// JEX_RenderItemPool: acquiring, finding and sorting render items; the item comparators.
#include "render/engine/render_item_pool.h"

#include <algorithm>
#include <cstdlib>

#include "scene/clip_dve_container.h"
#include "scene/container.h"

namespace {
// Hands out render item records from a fixed set of slots, then orders and searches the used ones.
// Acquire fills slots from the front and Sort permutes them with the pool's comparator. LowerBound
// is a binary search that works only after a sort by group key, while Find scans and needs no
// order.
uintptr_t KeyOf(const RenderItem& item) { return reinterpret_cast<uintptr_t>(item.groupKey.get()); }
const RenderItem& Deref(const void* p) { return **static_cast<RenderItem* const*>(p); }
}  // namespace

int CompareOpaqueItems(const void* a, const void* b) {
  const RenderItem& x = Deref(a);
  const RenderItem& y = Deref(b);
  if (x.depth < y.depth) return -1;
  if (x.depth > y.depth) return 1;
  return 0;
}

int CompareTransparentItems(const void* a, const void* b) {
  const RenderItem& x = Deref(a);
  const RenderItem& y = Deref(b);
  // The address order has no meaning of its own; it keeps the items of one group adjacent, which
  // LowerBound relies on.
  if (KeyOf(x) != KeyOf(y)) return KeyOf(x) < KeyOf(y) ? -1 : 1;
  if (x.depth != y.depth) return x.depth > y.depth ? -1 : 1;
  // qsort is not stable, so this last key keeps items of equal depth in the order they were added.
  if (x.sequence != y.sequence) return x.sequence < y.sequence ? -1 : 1;
  return 0;
}

bool LessByDepth(const std::shared_ptr<JEX_DVEContainer>& a, const std::shared_ptr<JEX_DVEContainer>& b) {
  return a->GetDrawingOrder() < b->GetDrawingOrder();
}

JEX_RenderItemPool::JEX_RenderItemPool(size_t capacity, RenderItemCompare compare)
    : m_items(capacity), m_compare(compare), m_capacity(capacity) {}

RenderItem* JEX_RenderItemPool::Acquire() {
  if (m_count >= m_capacity) return nullptr;
  auto& slot = m_items[m_count];
  if (!slot) slot = std::make_unique<RenderItem>();
  ++m_count;
  return slot.get();
}

void JEX_RenderItemPool::Clear() {
  for (auto& slot : m_items) slot.reset();
}

RenderItem* JEX_RenderItemPool::Find(const JEX_Container* node) const {
  for (size_t i = 0; i < m_count; ++i) {
    // A counted slot can be empty, because Clear destroys the records without lowering the count.
    if (m_items[i] && m_items[i]->node.get() == node) return m_items[i].get();
  }
  return nullptr;
}

int32_t JEX_RenderItemPool::LowerBound(const JEX_Container* groupKey) const {
  const uintptr_t key = reinterpret_cast<uintptr_t>(groupKey);
  size_t low = 0, high = m_count;
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (KeyOf(*m_items[mid]) < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low < m_count && KeyOf(*m_items[low]) == key) return static_cast<int32_t>(low);
  return -1;
}

void JEX_RenderItemPool::Sort() {
  if (m_count < 2) return;
  std::vector<RenderItem*> order(m_count);
  // qsort moves raw bytes, so the slots give up ownership for the sort and take it back
  // afterwards. Record addresses survive; indexes do not.
  for (size_t i = 0; i < m_count; ++i) order[i] = m_items[i].release();
  std::qsort(order.data(), order.size(), sizeof(RenderItem*), m_compare);
  for (size_t i = 0; i < m_count; ++i) m_items[i].reset(order[i]);
}

uint32_t NextPowerOfTwo(uint32_t size) {
  // Without a limit, a size above 2^31 would shift the result to zero and loop forever. Size 0
  // gives 16 and 100 gives 128.
  if (size > kLargestPowerOfTwo) return 0;
  uint32_t result = 16;
  while (result < size) result <<= 1;
  return result;
}
