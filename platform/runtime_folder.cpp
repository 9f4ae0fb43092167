// Making and checking the folders of the runtime folder.
#include "platform/runtime_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "platform/file.h"
#include "platform/platform_log.h"
#include "platform/roots.h"

namespace platform {

namespace {

// Bits that let a group or others write.
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

// The mask drops the file type bits, so a folder's st_mode of 040775 is shown as "0775"; four
// digits and the terminator fit the buffer.
std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// One log line per refused path, however often it is asked for.
void LogRefusal(const std::string& path, const std::string& reason) {
  static std::mutex mutex;
  static std::set<std::string> logged;
  std::lock_guard<std::mutex> lock(mutex);
  // Only the path is the key: a later refusal of the same path for another reason is not logged
  // while this process runs.
  if (!logged.insert(path).second) return;
  PlatformLog("runtime folder " + path + " refused: " + reason);
}

// The checks of a private folder on what a descriptor or lstat found.
bool CheckFolder(const struct stat& info, std::string* reason) {
  // The reason is written only on refusal. Any group or other write bit refuses the folder, so a
  // sticky shared folder of mode 1777 fails too.
  if (!S_ISDIR(info.st_mode)) {
    *reason = "not a folder";
  } else if (info.st_uid != geteuid()) {
    *reason = "owned by user " + std::to_string(info.st_uid);
  } else if ((info.st_mode & kOthersWrite) != 0) {
    *reason = "others may write to it (mode " + Octal(info.st_mode) + ")";
  } else {
    return true;
  }
  return false;
}

bool IsPlainStep(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Opens one step relative to at (a path when at is AT_FDCWD) without following a link, and checks it.
int OpenStep(int at, const std::string& name, std::string* reason) {
  // O_NOFOLLOW guards only the last name of what is opened, which is why OpenPrivateFolder hands
  // over one name at a time below the runtime folder.
  const int fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *reason = errno == ELOOP || errno == ENOTDIR ? "not a folder" : "cannot be opened";
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    *reason = "cannot be read";
  } else if (CheckFolder(info, reason)) {
    return fd;
  }
  close(fd);
  return -1;
}

}  // namespace

bool MakePrivateFolder(const std::string& path, std::string* error) {
  auto fail = [error](std::string reason) {
    if (error != nullptr) *error = std::move(reason);
    return false;
  };
  if (path.empty() || path[0] != '/') return fail("not an absolute path");
  struct stat info;
  // lstat looks at a link itself, so a link to a good folder is still refused below.
  if (lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return fail("cannot be read");
    const size_t slash = path.rfind('/');
    // With the only slash at position 0, as in "/x", the parent is the root and nothing needs
    // making.
    if (slash > 0 && !CreateDirectories(path.substr(0, slash), 0700)) return fail("its parent cannot be made");
    // Made here, it is ours with the bits asked for; made by someone else meanwhile, it is checked below.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail("cannot be made");
    // Looked up again whether mkdir made the folder or met EEXIST, so both cases pass through the
    // same checks.
    if (lstat(path.c_str(), &info) != 0) return fail("cannot be read");
  }
  if (!S_ISDIR(info.st_mode)) return fail("not a folder");
  if (info.st_uid != geteuid()) return fail("owned by user " + std::to_string(info.st_uid));
  if ((info.st_mode & kOthersWrite) != 0) return fail("others may write to it (mode " + Octal(info.st_mode) + ")");
  return true;
}

std::string PrivateRuntimeFolder(const std::string& sub) {
  std::string path = RootPath(Root::Runtime);
  std::string reason;
  // The outer folder has to pass before anything is made inside it.
  if (!MakePrivateFolder(path, &reason)) {
    LogRefusal(path, reason);
    return {};
  }
  if (sub.empty()) return path;
  path += "/" + sub;
  if (!MakePrivateFolder(path, &reason)) {
    LogRefusal(path, reason);
    return {};
  }
  return path;
}

// Asks the descriptor, not a path, so the answer holds for the very file the caller goes on to
// use.
bool IsPrivateFile(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & kOthersWrite) == 0;
}

// On success the caller owns the descriptor and must close it.
int OpenPrivateFolder(const std::string& path, std::string* error) {
  std::string reason;
  auto fail = [&] {
    if (error != nullptr) *error = reason;
    return -1;
  };
  if (path.empty() || path[0] != '/') {
    reason = "not an absolute path";
    return fail();
  }
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string runtime = RootPath(Root::Runtime);
  std::vector<std::string> steps;
  std::string start = folder;
  // The separator test keeps a sibling such as "/run/pomly2" from counting as inside "/run/pomly".
  if (!runtime.empty() && folder.size() > runtime.size() && folder.compare(0, runtime.size(), runtime) == 0 &&
      folder[runtime.size()] == '/') {
    // Every step below the runtime folder, each through the descriptor of the one before.
    start = runtime;
    // With runtime "/run/pomly" and folder "/run/pomly/a/b", at starts at 11 and yields "a", then
    // 13 yields "b", then 15 passes the size of 14 and ends the loop. A doubled slash yields an
    // empty step, which is refused.
    for (size_t at = runtime.size() + 1; at <= folder.size();) {
      const size_t slash = std::min(folder.find('/', at), folder.size());
      steps.push_back(folder.substr(at, slash - at));
      if (!IsPlainStep(steps.back())) {
        reason = "not a plain path";
        return fail();
      }
      at = slash + 1;
    }
  }
  int fd = OpenStep(AT_FDCWD, start, &reason);
  if (fd < 0) return fail();
  for (const std::string& step : steps) {
    const int next = OpenStep(fd, step, &reason);
    // The parent is closed before next is tested, so a failed step leaks nothing; next stays valid
    // without it.
    close(fd);
    if (next < 0) return fail();
    fd = next;
  }
  return fd;
}

int OpenPrivateRuntimeFolder(const std::string& sub) {
  const std::string path = PrivateRuntimeFolder(sub);
  if (path.empty()) return -1;
  std::string reason;
  // The folder is checked a second time here, since it may have been replaced after
  // PrivateRuntimeFolder looked at its path.
  const int fd = OpenPrivateFolder(path, &reason);
  if (fd < 0) LogRefusal(path, reason);
  return fd;
}

// Descriptor 7 and "a.sock" give "/proc/self/fd/7/a.sock". The path works only in this process and
// only while folderFd stays open.
std::string PathInFolder(int folderFd, const std::string& name) {
  if (folderFd < 0 || !IsPlainStep(name)) return {};
  return "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
}

}  // namespace platform
