#include "scene/work_deadline.h"

#include <cstdint>

namespace scene_work {
namespace {

// Steps between two looks at the clock: a step of a walk is well under a microsecond.
constexpr uint32_t kStepsPerLook = 256;

thread_local std::chrono::steady_clock::time_point t_deadline{};
thread_local uint32_t t_steps = 0;
thread_local bool t_over = false;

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
  t_over = std::chrono::steady_clock::now() >= t_deadline;
  return t_over;
}

bool Passed() { return t_over; }

}  // namespace scene_work
