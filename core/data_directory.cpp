// The per-user data directory and the program's own folder.
#include "core/data_directory.h"

#include <mutex>

#include "platform/file.h"
#include "platform/process_info.h"
#include "platform/roots.h"

namespace {

// The user-name buffer holds 256 characters; a longer name counts as unreadable.
constexpr size_t kMaxUserNameBytes = 255;

// Written once at start-up before other threads run; the lock only keeps tests that re-initialise honest.
std::mutex g_dataDirectoryLock;
std::string g_dataDirectory;  // without trailing '/'; empty until initialised
bool g_ready = false;

// A user name becomes one path component, so it must not be able to step elsewhere.
bool UsableAsFolderName(const std::string& name) {
  if (name.empty() || name.size() > kMaxUserNameBytes) return false;
  if (name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

std::string InitDataDirectory(UserNameSource userName) {
  const std::string qelJex = platform::RootPath(platform::Root::CommonAppData) + "/QEL_JEX";

  std::string user;
  const bool haveUser = userName != nullptr && userName(user) && UsableAsFolderName(user);
  const std::string path = haveUser ? qelJex + "/" + user : qelJex;

  // QEL_JEX is shared by the users of the machine; each user's folder is private to its owner.
  platform::CreateDirectories(platform::RootPath(platform::Root::CommonAppData));
  platform::CreateDirectory(qelJex, haveUser ? 0755 : 0700);
  if (haveUser) platform::CreateDirectory(path, 0700);
  platform::SetCurrentDirectory(path);

  {
    std::lock_guard<std::mutex> lock(g_dataDirectoryLock);
    g_dataDirectory = path;
    g_ready = true;
  }
  return path + "/";
}

std::string InitDataDirectory() { return InitDataDirectory(platform::UserName); }

std::string DataDirectory() {
  std::lock_guard<std::mutex> lock(g_dataDirectoryLock);
  return g_ready ? g_dataDirectory + "/" : std::string();
}

bool DataDirectoryReady() {
  std::lock_guard<std::mutex> lock(g_dataDirectoryLock);
  return g_ready;
}

void ClearDataDirectory() {
  std::lock_guard<std::mutex> lock(g_dataDirectoryLock);
  g_dataDirectory.clear();
  g_ready = false;
}

std::string ModuleDirectory() { return platform::ProgramDirectory(); }
