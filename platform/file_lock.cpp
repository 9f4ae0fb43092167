// Exclusive advisory locks on open files, taken without waiting (flock).
#include "platform/file_lock.h"

#include <sys/file.h>

#include <cerrno>

namespace platform {

FileLockResult TryLockFileExclusive(FileHandle file) {
  for (;;) {
    if (flock(file, LOCK_EX | LOCK_NB) == 0) return FileLockResult::Locked;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? FileLockResult::Busy : FileLockResult::Failed;
  }
}

bool UnlockFile(FileHandle file) {
  for (;;) {
    if (flock(file, LOCK_UN) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace platform
