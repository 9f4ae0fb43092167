// Administrator test and shortcuts over the platform's access checks and desktop-entry files.
#include "update/common/machine_services.h"

#include "platform/desktop_entry.h"
#include "platform/file.h"
#include "platform/machine_state.h"
#include "platform/registry.h"
#include "platform/roots.h"

namespace update {

// Probes write access to decide who counts as an administrator, and makes launchers out of
// checked, completed paths. The two functions share no state and can be called in any order; each
// reduces the platform's answers to one plain result.
bool IsAdminUser() {
  return platform::MayWritePath(platform::RootPath(platform::Root::ProgramFiles)) &&
         platform::MayWritePath(platform::RegHiveFilePath(platform::Hive::LocalMachine));
}

long CreateShortcut(const std::string& shortcutPath, const std::string& target, const std::string& description,
                    const std::string& icon) {
  if (target.empty() || shortcutPath.empty()) return kShortcutFailed;
  std::string full = target;
  // With the current folder "/opt", the target "bin/app" becomes "/opt/bin/app"; at the root
  // folder "/" no second separator is added.
  if (full[0] != '/') {
    const std::string current = platform::CurrentDirectory();
    if (current.empty()) return kShortcutFailed;
    full = current + (current.back() == '/' ? "" : "/") + target;
  }
  // The target is measured after it was made absolute, so a short relative name can still fail in
  // a deep folder.
  if (full.size() > 260 || shortcutPath.size() > 259) return kShortcutFailed;
  return platform::WriteDesktopEntry(shortcutPath, full, description, {}, icon) ? kShortcutMade : kShortcutFailed;
}

}  // namespace update
