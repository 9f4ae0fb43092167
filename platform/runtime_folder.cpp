// Making and checking the folders of the runtime folder.
#include "platform/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/file.h"
#include "platform/platform_log.h"
#include "platform/roots.h"

namespace platform {

namespace {

// Bits that let a group or others write.
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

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
  if (!logged.insert(path).second) return;
  PlatformLog("runtime folder " + path + " refused: " + reason);
}

}  // namespace

bool MakePrivateFolder(const std::string& path, std::string* error) {
  auto fail = [error](std::string reason) {
    if (error != nullptr) *error = std::move(reason);
    return false;
  };
  if (path.empty() || path[0] != '/') return fail("not an absolute path");
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return fail("cannot be read");
    const size_t slash = path.rfind('/');
    if (slash > 0 && !CreateDirectories(path.substr(0, slash), 0700)) return fail("its parent cannot be made");
    // Made here, it is ours with the bits asked for; made by someone else meanwhile, it is checked below.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail("cannot be made");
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

bool IsPrivateFile(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & kOthersWrite) == 0;
}

}  // namespace platform
