// A deadline for the scene work of the current thread. A scene script's run sets it around each engine function
// it calls, so that a walk over a tree as large as a downloaded file makes it stops once the run's time is up,
// instead of holding the scene (and the lock every client's pointer events wait for) for as long as the file says.
#pragma once

#include <chrono>

namespace scene_work {

// Sets the current thread's deadline; a default time point clears it.
void SetDeadline(std::chrono::steady_clock::time_point deadline);

// Whether the current thread's deadline has passed. Cheap enough for every step of a walk: the clock is looked at
// once in a number of calls, and a deadline found passed stays passed until the next SetDeadline.
bool Over();

// Whether a walk found the current thread's deadline passed since it was last set.
bool Passed();

}  // namespace scene_work
