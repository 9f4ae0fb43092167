// A deadline for the scene work of the current thread. A scene script's run sets it around each engine function
// it calls, so that a walk over a tree as large as a downloaded file makes it stops once the run's time is up,
// instead of holding the scene (and the lock every client's pointer events wait for) for as long as the file says.
// A page's director command instead walks in slices: past each slice it lets the lock go for the others waiting and
// goes on where it was.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace scene_work {

// Sets the current thread's deadline; a default time point clears it.
void SetDeadline(std::chrono::steady_clock::time_point deadline);

// Whether the current thread's deadline has passed. Cheap enough for every step of a walk (a director, or one
// channel of a director): the clock is looked at once in a number of calls, and a deadline found passed stays
// passed until the next SetDeadline. Within a SlicedWalk a passed deadline is never answered: the walk's lock is
// let go and taken back there, and a new slice begins.
bool Over();

// Whether a walk found the current thread's deadline passed since it was last set.
bool Passed();

// From its making to its end, the current thread's walks run in slices of `slice`: once a slice is over, the next
// step runs `between` (which lets go of the lock the walk holds, so that the frame, the pointer's picks and the
// script calls waiting for it go first, and takes it back) and goes on. What the walk holds on to must stay alive
// meanwhile (its caller keeps the directors it walks). The deadline in force before is restored at its end.
class SlicedWalk {
 public:
  SlicedWalk(std::chrono::steady_clock::duration slice, std::function<void()> between);
  ~SlicedWalk();
  SlicedWalk(const SlicedWalk&) = delete;
  SlicedWalk& operator=(const SlicedWalk&) = delete;

  // How many times the walks let their lock go so far.
  size_t Breaks() const { return m_breaks; }

 private:
  friend bool Over();
  std::chrono::steady_clock::duration m_slice;
  std::function<void()> m_between;
  size_t m_breaks = 0;
  SlicedWalk* m_outer;
  std::chrono::steady_clock::time_point m_outerDeadline;
};

}  // namespace scene_work
