// The current thread's deadline for scene work, and the walks that run in slices instead of stopping at it.
#include "scene/work_deadline.h"

#include <cstdint>

namespace scene_work {
namespace {

// Steps between two looks at the clock: a step of a walk is well under a microsecond.
constexpr uint32_t kStepsPerLook = 256;

thread_local std::chrono::steady_clock::time_point t_deadline{};
thread_local uint32_t t_steps = 0;
thread_local bool t_over = false;
thread_local SlicedWalk* t_sliced = nullptr;

}  // namespace

void SetDeadline(std::chrono::steady_clock::time_point deadline) {
  t_deadline = deadline;
  t_steps = 0;
  t_over = false;
}

bool Over() {
  if (t_deadline == std::chrono::steady_clock::time_point{}) return false;
  if (t_over) return true;
  if (++t_steps % kStepsPerLook != 0) return false;
  if (std::chrono::steady_clock::now() < t_deadline) return false;
  if (SlicedWalk* walk = t_sliced) {
    walk->m_between();
    ++walk->m_breaks;
    t_deadline = std::chrono::steady_clock::now() + walk->m_slice;
    return false;
  }
  t_over = true;
  return true;
}

bool Passed() { return t_over; }

SlicedWalk::SlicedWalk(std::chrono::steady_clock::duration slice, std::function<void()> between)
    : m_slice(slice), m_between(std::move(between)), m_outer(t_sliced), m_outerDeadline(t_deadline) {
  t_sliced = this;
  SetDeadline(std::chrono::steady_clock::now() + m_slice);
}

SlicedWalk::~SlicedWalk() {
  t_sliced = m_outer;
  SetDeadline(m_outerDeadline);
}

}  // namespace scene_work
