// Stack-based walks over a director tree that reach each director once (internal to the director sources).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "scene/director.h"

// A LIFO stack of pointers that lives on the caller's stack up to N entries and spills into the heap beyond
// that. A preorder walk keeps at most one pending sibling per level, so ordinary trees never spill and the frame
// step allocates nothing.
template <typename T, size_t N = 32>
class JEX_WalkStack {
 public:
  void Push(T value) {
    if (m_inline < N) {
      m_slots[m_inline++] = value;
    } else {
      m_spill.push_back(value);
    }
  }
  bool Empty() const { return m_inline == 0 && m_spill.empty(); }
  T Pop() {
    if (!m_spill.empty()) {
      T value = m_spill.back();
      m_spill.pop_back();
      return value;
    }
    return m_slots[--m_inline];
  }

 private:
  std::array<T, N> m_slots{};
  size_t m_inline = 0;
  std::vector<T> m_spill;
};

struct JEX_DirectorWalk {
  // A number no earlier walk of the process has used.
  static uint64_t NextEpoch();

  // Visits `seed`, its first child's tree and its next sibling's tree in preorder, skipping every director whose
  // length-walk mark already holds `epoch` (and marking the others). D is JEX_Director or const JEX_Director.
  template <typename D, typename Visit>
  static void Measure(D* seed, uint64_t epoch, Visit&& visit) {
    JEX_WalkStack<D*> stack;
    if (seed != nullptr) stack.Push(seed);
    while (!stack.Empty()) {
      D* director = stack.Pop();
      if (director->m_measureMark == epoch) continue;
      director->m_measureMark = epoch;
      visit(*director);
      if (director->m_nextSibling) stack.Push(director->m_nextSibling.get());
      if (director->m_firstChild) stack.Push(director->m_firstChild.get());
    }
  }
};
