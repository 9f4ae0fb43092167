// Exclusive advisory locks on open files, taken without waiting.
#pragma once

#include "platform/file.h"

namespace platform {

enum class FileLockResult {
  Locked,  // this handle now holds the lock
  Busy,    // another open of the file holds it
  Failed,  // the lock could not be asked for (bad handle, no lock support)
};

// Tries once to take the exclusive lock of the open file. The lock belongs to this open of the file, so a second
// open of the same file, in this process or another, finds it Busy; it ends with UnlockFile or the close of the
// handle.
FileLockResult TryLockFileExclusive(FileHandle file);
// Gives the lock back; true when it is no longer held.
bool UnlockFile(FileHandle file);

}  // namespace platform
