// JEX_KeyTimeRuns: the key a channel's key times give for a time, found in logarithmic time whatever order the
// times are in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A channel takes, for a time d, the last key of the first run of keys at or before d, starting the search at a
// given key: keys later than d (or with a NaN time) are passed over before the run and end it after. Times from a
// scene file may be in any order, so the answer is found over a tree of per-block minimum and maximum times rather
// than by reading every key before it: a frame of many directors stepping one shared channel of many keys costs
// about the logarithm of the key count per director.
//
// The summary belongs to one times array, which the caller hands to every call: Build after replacing the times,
// Update after changing one.
class JEX_KeyTimeRuns {
 public:
  void Build(const std::vector<float>& times);
  void Update(const std::vector<float>& times, size_t index);
  void Clear();

  // The last key of the first run of keys at or before d among times[first, count), -1 for none (a NaN d matches
  // nothing).
  int32_t LastOfRun(const std::vector<float>& times, float d, uint32_t first, uint32_t count) const;
  // The first index in [from, to) whose time is not at or before d (a later or NaN time), -1 for none.
  int64_t FirstNotAtOrBefore(const std::vector<float>& times, float d, size_t from, size_t to) const;

 private:
  static constexpr size_t kBlock = 32;

  // A NaN time counts in neither bound; an empty or all-NaN range has NaN bounds.
  struct Node {
    float min;
    float max;
    bool hasNaN;
  };
  enum class Want { AtOrBefore, NotAtOrBefore };

  static Node Join(const Node& a, const Node& b);
  static bool Matches(float time, float d, Want want);
  static bool MayMatch(const Node& node, float d, Want want);
  Node Summarise(const std::vector<float>& times, size_t block) const;
  // The first index in [from, to) whose time matches, -1 for none.
  int64_t FindFirst(const std::vector<float>& times, size_t from, size_t to, float d, Want want) const;
  int64_t FindIn(const std::vector<float>& times, size_t node, size_t lo, size_t hi, size_t from, size_t to, float d,
                 Want want) const;

  size_t m_size = 0;
  size_t m_leaves = 0;
  std::vector<Node> m_nodes;
};
