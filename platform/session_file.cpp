// Small files shared by the processes of one user session, changed one process at a time.
#include "platform/session_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/platform_log.h"
#include "platform/roots.h"
#include "platform/runtime_folder.h"

namespace platform {

namespace {

// Session files are tiny (a counter, a list of names); anything larger is not one of ours.
constexpr size_t kMaxSessionFile = 1u << 20;
// Every flag of a session file's opening: no waiting on a FIFO put in its place, no following a link.
constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Waits for the exclusive lock at most kSessionLockWaitMs: a holder that keeps it longer is stuck or hostile,
// and the caller gives the change up instead of stalling its thread.
bool LockExclusive(int fd) {
  const uint64_t deadline = MonotonicMilliseconds() + kSessionLockWaitMs;
  std::chrono::milliseconds pause(1);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    const uint64_t now = MonotonicMilliseconds();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(pause, std::chrono::milliseconds(deadline - now)));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

// The lock file of name, opened (made when missing) in the folder. A FIFO, link or other thing that is no
// regular file in its place never held anyone's lock: it is logged and replaced. A regular file that is not
// ours alone is refused.
int OpenLockFile(int folder, const std::string& name, const std::string& shown) {
  const std::string lockName = name + ".lock";
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = openat(folder, lockName.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0600);
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      if (IsPrivateFile(fd)) return fd;
      close(fd);
      PlatformLog("session file " + shown + ": its lock file is not this user's alone; refused");
      return -1;
    }
    if (fd >= 0) close(fd);
    if (fd < 0 && errno != ELOOP && errno != ENXIO && errno != EISDIR) return -1;
    PlatformLog("session file " + shown + ": its lock file is not a plain file; it is made again");
    if (unlinkat(folder, lockName.c_str(), 0) != 0 && errno != ENOENT) return -1;
  }
  return -1;
}

enum class ReadResult { Read, Missing, Unusable, Failed };

// Reads name from the folder. Unusable: something that is no regular file of ours, or larger than any session
// file, stands at its name.
ReadResult ReadAll(int folder, const std::string& name, std::string& text) {
  text.clear();
  UniqueFile file(openat(folder, name.c_str(), O_RDONLY | kOpenFlags));
  if (!file.IsOpen()) {
    if (errno == ENOENT) return ReadResult::Missing;
    return errno == ELOOP || errno == ENXIO ? ReadResult::Unusable : ReadResult::Failed;
  }
  if (!IsPrivateFile(file.Get())) return ReadResult::Unusable;
  char buffer[4096];
  for (;;) {
    const int64_t got = FileRead(file.Get(), buffer, sizeof buffer);
    if (got < 0) return ReadResult::Failed;
    if (got == 0) return ReadResult::Read;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > kMaxSessionFile) return ReadResult::Unusable;
  }
}

bool WriteAll(int folder, const std::string& name, const std::string& text) {
  // The temporary is ours while the lock is held: whatever stands at its name is removed first, so that
  // nothing put there (a FIFO, a link) is opened.
  const std::string temporary = name + ".new";
  if (unlinkat(folder, temporary.c_str(), 0) != 0 && errno != ENOENT) return false;
  {
    UniqueFile out(openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0600));
    if (!out.IsOpen()) return false;
    if (FileWrite(out.Get(), text.data(), text.size()) != static_cast<int64_t>(text.size()) || !FileSync(out.Get())) {
      return false;
    }
  }
  return renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
}

}  // namespace

std::string RuntimeFilePath(const std::string& name) {
  // A folder another user made or may write to is not used: whoever owns it could hold our locks or put
  // files of their own in place of ours.
  std::string folder = PrivateRuntimeFolder();
  if (folder.empty()) return {};
  return folder + "/" + name;
}

bool UpdateSessionFile(const std::string& name, const std::function<bool(std::string& text)>& change) {
  if (!IsPlainName(name)) return false;
  // Everything below goes through the folder as it was checked, never through a path that could be swapped.
  UniqueFile folder(OpenPrivateRuntimeFolder());
  if (!folder.IsOpen()) return false;
  const std::string shown = RootPath(Root::Runtime) + "/" + name;
  // The lock lives on a file of its own: the data file is replaced by rename, and a lock on a replaced file
  // would no longer exclude anyone.
  UniqueFile lock(OpenLockFile(folder.Get(), name, shown));
  if (!lock.IsOpen()) return false;
  if (!LockExclusive(lock.Get())) {
    PlatformLog("session file " + shown + ": its lock was not had within " + std::to_string(kSessionLockWaitMs) +
                " ms (another process holds it); the change is given up");
    return false;
  }
  std::string text;
  switch (ReadAll(folder.Get(), name, text)) {
    case ReadResult::Read:
    case ReadResult::Missing: break;
    case ReadResult::Unusable:
      // Nothing of ours can be read there; the file is started again, and the write below replaces it.
      PlatformLog("session file " + shown + ": not a plain file of this user's or too large; started again");
      text.clear();
      break;
    case ReadResult::Failed: return false;
  }
  if (!change(text)) return false;
  return WriteAll(folder.Get(), name, text);
}

}  // namespace platform
