// Block summaries of key times and the searches over them.
#include "scene/key_time_runs.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Cuts the key times into blocks and summarises each in a leaf of a binary tree held in one array,
// where node 1 is the root and node i has children 2i and 2i + 1. Build fills the tree, Update
// renews one leaf and its ancestors, and the searches descend only where the bounds allow a match.
// The tree keeps bounds, not times, so each call needs the array it was built from; only a
// different size is noticed.
constexpr float kNoTime = std::numeric_limits<float>::quiet_NaN();

// NaN means no bound yet, so the other value wins; std::min alone would give a result that depends
// on argument order.
float Lesser(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

float Greater(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

}  // namespace

JEX_KeyTimeRuns::Node JEX_KeyTimeRuns::Join(const Node& a, const Node& b) {
  return Node{Lesser(a.min, b.min), Greater(a.max, b.max), a.hasNaN || b.hasNaN};
}

bool JEX_KeyTimeRuns::Matches(float time, float d, Want want) {
  // A NaN on either side compares false and so counts as not at or before.
  const bool atOrBefore = time <= d;
  return want == Want::AtOrBefore ? atOrBefore : !atOrBefore;
}

bool JEX_KeyTimeRuns::MayMatch(const Node& node, float d, Want want) {
  if (want == Want::AtOrBefore) return node.min <= d;
  // NaN times are missing from max, so the flag must speak for them; a NaN d matches every time
  // here.
  return node.hasNaN || std::isnan(d) || node.max > d;
}

JEX_KeyTimeRuns::Node JEX_KeyTimeRuns::Summarise(const std::vector<float>& times, size_t block) const {
  Node node{kNoTime, kNoTime, false};
  const size_t end = std::min(m_size, (block + 1) * kBlock);
  for (size_t i = block * kBlock; i < end; ++i) {
    const float t = times[i];
    if (std::isnan(t)) {
      node.hasNaN = true;
    } else {
      node.min = Lesser(node.min, t);
      node.max = Greater(node.max, t);
    }
  }
  return node;
}

void JEX_KeyTimeRuns::Build(const std::vector<float>& times) {
  m_size = times.size();
  const size_t blocks = (m_size + kBlock - 1) / kBlock;
  // A power of two keeps FindIn's halving in step with the child numbers. 70 times make 3 blocks
  // and 4 leaves, the last left without bounds.
  m_leaves = 1;
  while (m_leaves < blocks) m_leaves *= 2;
  m_nodes.assign(2 * m_leaves, Node{kNoTime, kNoTime, false});
  for (size_t b = 0; b < blocks; ++b) m_nodes[m_leaves + b] = Summarise(times, b);
  // Runs downwards so that both children are ready before their parent; node 0 stays unused.
  for (size_t i = m_leaves; i-- > 1;) m_nodes[i] = Join(m_nodes[2 * i], m_nodes[2 * i + 1]);
}

void JEX_KeyTimeRuns::Update(const std::vector<float>& times, size_t index) {
  if (times.size() != m_size || index >= m_size) {
    Build(times);
    return;
  }
  size_t node = m_leaves + index / kBlock;
  m_nodes[node] = Summarise(times, index / kBlock);
  // With 4 leaves, index 40 renews leaf 5, then nodes 2 and 1.
  for (node /= 2; node >= 1; node /= 2) m_nodes[node] = Join(m_nodes[2 * node], m_nodes[2 * node + 1]);
}

void JEX_KeyTimeRuns::Clear() {
  m_size = 0;
  m_leaves = 0;
  m_nodes = {};
}

int64_t JEX_KeyTimeRuns::FindIn(const std::vector<float>& times, size_t node, size_t lo, size_t hi, size_t from,
                                size_t to, float d, Want want) const {
  // lo and hi count blocks.
  const size_t first = std::max(from, lo * kBlock);
  const size_t last = std::min(to, hi * kBlock);
  // The range test also keeps the padding leaves from being read.
  if (first >= last || !MayMatch(m_nodes[node], d, want)) return -1;
  if (hi - lo == 1) {
    for (size_t i = first; i < last; ++i) {
      if (Matches(times[i], d, want)) return static_cast<int64_t>(i);
    }
    return -1;
  }
  const size_t mid = lo + (hi - lo) / 2;
  const int64_t found = FindIn(times, 2 * node, lo, mid, from, to, d, want);
  // The left half may pass on its bounds yet match only outside [from, to), so the right half is
  // still tried.
  return found >= 0 ? found : FindIn(times, 2 * node + 1, mid, hi, from, to, d, want);
}

int64_t JEX_KeyTimeRuns::FindFirst(const std::vector<float>& times, size_t from, size_t to, float d,
                                   Want want) const {
  if (m_leaves == 0) return -1;
  return FindIn(times, 1, 0, m_leaves, from, to, d, want);
}

int32_t JEX_KeyTimeRuns::LastOfRun(const std::vector<float>& times, float d, uint32_t first, uint32_t count) const {
  const size_t to = std::min<size_t>(count, times.size());
  if (std::isnan(d) || first >= to) return -1;
  if (times.size() != m_size) {
    // Not summarised (never the case for a channel that keeps its summary with its times): read the keys.
    int32_t key = -1;
    for (size_t i = first; i < to; ++i) {
      if (times[i] <= d) {
        key = static_cast<int32_t>(i);
      } else if (key >= 0) {
        // A later key ends the run only once one has begun.
        break;
      }
    }
    return key;
  }
  // For times 5, 1, 2, 9, 3 and d = 4 the run starts at index 1 and ends before 3, giving 2; the
  // later 3 is not reached.
  const int64_t start = FindFirst(times, first, to, d, Want::AtOrBefore);
  if (start < 0) return -1;
  const int64_t end = FindFirst(times, static_cast<size_t>(start) + 1, to, d, Want::NotAtOrBefore);
  // With no end found, the run reaches the last key before to.
  return static_cast<int32_t>((end < 0 ? static_cast<int64_t>(to) : end) - 1);
}

int64_t JEX_KeyTimeRuns::FirstNotAtOrBefore(const std::vector<float>& times, float d, size_t from, size_t to) const {
  to = std::min(to, times.size());
  if (times.size() != m_size) {
    for (size_t i = from; i < to; ++i) {
      // Written as a negation so that NaN times match, as they do in Matches.
      if (!(times[i] <= d)) return static_cast<int64_t>(i);
    }
    return -1;
  }
  return FindFirst(times, from, to, d, Want::NotAtOrBefore);
}
