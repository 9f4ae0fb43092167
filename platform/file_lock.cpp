// Exclusive advisory locks on open files, taken without waiting (flock).
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"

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

namespace {

// Whether the path names the very file open at fd (a checker may have removed it, and another made it anew, between
// an open and its lock).
bool PathNamesOpenFile(const std::string& path, int fd) {
  struct stat open {};
  struct stat named {};
  return fstat(fd, &open) == 0 && lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

}  // namespace

LiveLockFile::~LiveLockFile() { Release(); }

bool LiveLockFile::Take(const std::string& path) {
  if (m_fd >= 0 || path.empty()) return false;
  // A checker holds a free file's lock for a moment before removing it: a few tries get past it.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return false;
    const FileLockResult locked = TryLockFileExclusive(fd);
    if (locked == FileLockResult::Locked && PathNamesOpenFile(path, fd)) {
      m_fd = fd;
      m_path = path;
      return true;
    }
    close(fd);
    if (locked == FileLockResult::Failed) return false;
    SleepMs(1);
  }
  return false;
}

void LiveLockFile::Release() {
  if (m_fd < 0) return;
  // Removed before the lock ends, so nobody takes the file for one whose holder ended while this one still holds it.
  unlink(m_path.c_str());
  close(m_fd);
  m_fd = -1;
  m_path.clear();
}

LockFileState CheckLockFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? LockFileState::Missing : LockFileState::Held;
  LockFileState state = LockFileState::Held;
  if (TryLockFileExclusive(fd) == FileLockResult::Locked) {
    // Only the file this lock is on goes (another checker may have removed it already); one made anew at the path
    // meanwhile belongs to a holder that lives.
    if (PathNamesOpenFile(path, fd)) {
      unlink(path.c_str());
      state = LockFileState::Ended;
    } else if (!FileExists(path)) {
      state = LockFileState::Ended;
    }
  }
  close(fd);
  return state;
}

}  // namespace platform
