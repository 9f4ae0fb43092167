// Exclusive advisory locks on open files, taken without waiting.
#pragma once

#include <string>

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

// A lock file that tells other processes that its holder lives: made (or taken over from a holder that ended) and
// locked at a path, and removed by Release or the destructor. The lock ends with the process however it ends, so a
// file left by a process that was killed is seen free.
class LiveLockFile {
 public:
  LiveLockFile() = default;
  ~LiveLockFile();
  LiveLockFile(const LiveLockFile&) = delete;
  LiveLockFile& operator=(const LiveLockFile&) = delete;

  // False when the file cannot be made or locked (another process holds it, or the folder has no locks).
  bool Take(const std::string& path);
  void Release();
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
  std::string m_path;
};

enum class LockFileState {
  Missing,  // no such file
  Held,     // a process holds its lock, or whether one does cannot be told
  Ended,    // no one holds it: its holder has ended, and the file has been removed
};
// Looks at another process's lock file (see LiveLockFile), removing it when its holder has ended.
LockFileState CheckLockFile(const std::string& path);

}  // namespace platform
