// Small files shared by the processes of one user session, changed one process at a time.
#include "platform/session_file.h"

#include <sys/file.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/roots.h"
#include "platform/runtime_folder.h"

namespace platform {

namespace {

// Session files are tiny (a counter, a list of names); anything larger is not one of ours.
constexpr size_t kMaxSessionFile = 1u << 20;

bool LockExclusive(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool ReadAll(const std::string& path, std::string& text) {
  text.clear();
  UniqueFile file(FileOpen(path, OpenMode::Read));
  if (!file.IsOpen()) return !FileExists(path);
  char buffer[4096];
  for (;;) {
    int64_t got = FileRead(file.Get(), buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) return true;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > kMaxSessionFile) return false;
  }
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
  std::string path = RuntimeFilePath(name);
  if (path.empty()) return false;
  // The lock lives on a file of its own: the data file is replaced by rename, and a lock on a replaced file
  // would no longer exclude anyone.
  UniqueFile lock(FileOpen(path + ".lock", OpenMode::ReadWriteNew, 0600));
  if (!lock.IsOpen() || !LockExclusive(lock.Get())) return false;
  std::string text;
  if (!ReadAll(path, text) || !change(text)) return false;
  std::string temporary = path + ".new";
  {
    UniqueFile out(FileOpen(temporary, OpenMode::CreateWrite, 0600));
    if (!out.IsOpen()) return false;
    if (FileWrite(out.Get(), text.data(), text.size()) != static_cast<int64_t>(text.size()) || !FileSync(out.Get())) {
      return false;
    }
  }
  return RenameFile(temporary, path);
}

}  // namespace platform
