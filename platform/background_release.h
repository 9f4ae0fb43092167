// Giving back what a thread no longer needs (a large mapping, a descriptor) on a thread of its own, so that the
// thread letting go, such as the main thread that answers every client, is not held by the kernel's work.
#pragma once

#include <functional>

namespace platform {

// Queues the release for the release thread, which runs the releases in the order they were queued. The release
// owns what it gives back, and nothing waits for it. Runs it at once when no release thread can be started.
void ReleaseInBackground(std::function<void()> release);
// Waits until every release queued before the call has run.
void WaitForBackgroundReleases();

}  // namespace platform
