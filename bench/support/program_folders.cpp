// Every benchmark program's own machine root and working folder: made before anything of the program runs, left
// and removed when it ends, so that a run touches none of the user's places (the runtime folder, the data folders)
// and leaves no file where it was started.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Plain arrays: the program's other objects are gone by the time the folders are removed.
char g_root[PATH_MAX];     // made here; empty when the program was given a root (a server a benchmark started)
char g_working[PATH_MAX];  // made here
char g_started[PATH_MAX];  // where the program was started

// A new folder of this user alone under the temporary folder; false when none can be made.
bool MakeFolder(const char* prefix, char (&path)[PATH_MAX]) {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp == nullptr || tmp[0] != '/') tmp = "/tmp";
  if (std::snprintf(path, sizeof(path), "%s/%sXXXXXX", tmp, prefix) >= static_cast<int>(sizeof(path))) {
    path[0] = '\0';
    return false;
  }
  if (mkdtemp(path) == nullptr) {
    path[0] = '\0';
    return false;
  }
  return true;
}

void RemoveFolder(char (&path)[PATH_MAX]) {
  if (path[0] == '\0') return;
  std::error_code error;
  std::filesystem::remove_all(path, error);
  path[0] = '\0';
}

// First of the program's constructors, and its destructor the last thing that runs.
__attribute__((constructor(101))) void EnterOwnFolders() {
  // A program a benchmark started (its engine served from the same program) shares that benchmark's root.
  const char* given = std::getenv("POMLY_SYSROOT");
  if ((given == nullptr || given[0] == '\0') && MakeFolder("pomly-bench-root-", g_root)) {
    setenv("POMLY_SYSROOT", g_root, 1);
  }
  if (getcwd(g_started, sizeof(g_started)) == nullptr) g_started[0] = '\0';
  if (MakeFolder("pomly-bench-work-", g_working) && chdir(g_working) != 0) RemoveFolder(g_working);
}

__attribute__((destructor(101))) void LeaveOwnFolders() {
  if (g_started[0] == '\0' || chdir(g_started) != 0) {
    if (chdir("/") != 0) return;
  }
  RemoveFolder(g_working);
  RemoveFolder(g_root);
}

}  // namespace
