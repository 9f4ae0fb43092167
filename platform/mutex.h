// Locks: the unnamed recursive mutex every engine service guards itself with.
#pragma once

#include <mutex>

namespace platform {

// A thread may take a RecursiveMutex it already holds; waits have no time-out.
using RecursiveMutex = std::recursive_mutex;
using RecursiveLock = std::lock_guard<std::recursive_mutex>;

}  // namespace platform
