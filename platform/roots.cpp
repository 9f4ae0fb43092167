// Machine locations: everything under POMLY_SYSROOT when it is set, the per-user XDG places otherwise.
#include "platform/roots.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {

namespace {

// An environment value that names an absolute folder, without trailing '/'; empty otherwise. XDG asks that
// relative values be ignored.
std::string AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  std::string path(value);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string HomeFolder() {
  std::string home = AbsoluteEnv("HOME");
  if (!home.empty()) return home;
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    home = found->pw_dir;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
  }
  return "/tmp";
}

// An XDG base folder: its variable when set to an absolute path, else the fallback under the home folder.
std::string XdgFolder(const char* variable, const char* homeRelative) {
  std::string path = AbsoluteEnv(variable);
  if (!path.empty()) return path;
  return HomeFolder() + "/" + homeRelative;
}

std::string Join(const std::string& base, const char* name) {
  if (base == "/") return base + name;
  return base + "/" + name;
}

}  // namespace

std::string RootPath(Root root) {
  const char* sysroot = std::getenv("POMLY_SYSROOT");
  if (sysroot != nullptr && sysroot[0] != '\0') {
    std::string base(sysroot);
    // A relative root is taken from the current folder at the time of the call.
    if (base[0] != '/') {
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd) != nullptr) base = Join(cwd, base.c_str());
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    switch (root) {
      case Root::Registry: return Join(base, "registry");
      case Root::CommonAppData: return Join(base, "ProgramData");
      case Root::ProgramFiles: return Join(base, "ProgramFiles");
      case Root::Pictures: return Join(base, "Pictures");
      case Root::Runtime: return Join(base, "run");
      case Root::Programs: return Join(base, "Programs");
      case Root::Autostart: return Join(base, "Autostart");
    }
    return base;
  }
  switch (root) {
    case Root::Registry: return XdgFolder("XDG_CONFIG_HOME", ".config") + "/pomly/registry";
    case Root::CommonAppData: return XdgFolder("XDG_DATA_HOME", ".local/share");
    case Root::ProgramFiles: return HomeFolder() + "/.local/opt";
    case Root::Pictures: return XdgFolder("XDG_PICTURES_DIR", "Pictures");
    case Root::Programs: return XdgFolder("XDG_DATA_HOME", ".local/share") + "/applications";
    case Root::Autostart: return XdgFolder("XDG_CONFIG_HOME", ".config") + "/autostart";
    case Root::Runtime: {
      std::string runtime = AbsoluteEnv("XDG_RUNTIME_DIR");
      if (!runtime.empty()) return Join(runtime, "pomly");
      return "/tmp/pomly-" + std::to_string(geteuid());
    }
  }
  return HomeFolder();
}

}  // namespace platform
