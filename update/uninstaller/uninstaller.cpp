// Uninstall Pomly: preparation, then the removal of every listed entry inside the install folder only.
#include "update/uninstaller/uninstaller.h"

#include <cstdio>

#include "core/config.h"
#include "core/text_convert.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process_info.h"
#include "platform/roots.h"
#include "update/common/entry_paths.h"
#include "update/common/install_folder.h"
#include "update/common/list_values.h"
#include "update/common/machine_services.h"
#include "update/common/run_and_wait.h"
#include "update/updater/updater_windows.h"

namespace update {

namespace {

// Ignores the case of the letters A to Z only, so SOFTWARE\Abc equals software\abc; other
// characters must match exactly. It knows nothing of doubled separators, so paths go through
// CleanKeyPath first.
bool SameKeyPath(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The key path without empty names, '\' between names.
std::string CleanKeyPath(const std::string& path) {
  std::string clean;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('\\', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) {
      if (!clean.empty()) clean += '\\';
      clean.append(path, at, end - at);
    }
    at = end + 1;
  }
  return clean;
}

// A key that cannot be listed counts as not empty, so RemoveRegEntry does not delete a key whose
// contents are unknown.
bool KeyIsEmpty(platform::Hive hive, const std::string& key) {
  const auto values = platform::RegEnumValues(hive, key);
  const auto subKeys = platform::RegEnumSubKeys(hive, key);
  return values && subKeys && values->empty() && subKeys->empty();
}

}  // namespace

// Leaves regsvrProgram empty, which makes Process use the one in the install folder, and
// desktopWindow false until the caller sets it.
UninstallerEnvironment UninstallerEnvironment::System() {
  UninstallerEnvironment env;
  env.isAdministrator = IsAdminUser;
  env.isRunning = IsProcessRunning;
  return env;
}

bool DeleteRegistryTree(platform::Hive hive, const std::string& path) {
  if (!platform::RegKeyExists(hive, path)) {
    std::fputs("Key not found.\n", stdout);
    return true;
  }
  if (platform::RegDeleteKey(hive, path)) return true;
  std::fputs("Error opening key.\n", stdout);
  return false;
}

PomlyUninstaller::PomlyUninstaller(UninstallerEnvironment environment, UpdaterUi& ui)
    : m_env(std::move(environment)), m_ui(ui) {}

void PomlyUninstaller::ErrorBox(const std::string& text) { m_ui.ShowBox({text, "Error!!!", false, true, false}); }

// Must succeed before Process, which relies on the folder and the list loaded here. Each failure
// shows its own box, so the caller needs no further message.
bool PomlyUninstaller::Prepare() {
  m_installFolder = RegisteredInstallFolder();
  if (!m_env.isAdministrator()) {
    ErrorBox("This is not an admin user.");
    return false;
  }
  const struct {
    const char* image;
    const char* text;
  } waits[] = {{"Pomly", "Please close Pomly.exe first."}, {"PomlyUpdate", "Please close PomlyUpdate.exe first."}};
  for (const auto& wait : waits) {
    // Asks again until the program is gone; there is no limit and no way to cancel in this loop.
    // The engine is waited for first, then the updater.
    while (m_env.isRunning(wait.image, ImageMatch::Exact)) {
      ErrorBox(wait.text);
      platform::SleepMs(m_env.recheckMs);
    }
  }
  if (!m_list.Load(m_installFolder + "PomlyInstall.xml")) {
    ErrorBox("PomlyInstall.xml file not found.");
    return false;
  }
  return true;
}

// False makes Process stop at once. An unknown root, an empty path and a missing key all count as
// done, so a repeated run is not held up by what is already gone.
bool PomlyUninstaller::RemoveRegEntry(const ListEntry& entry) {
  const auto hive = HiveOfRoot(RootKeyFromName(entry.Text(kElemRegRoot)));
  if (!hive) return true;  // nothing of ours can be there
  const std::string path = CleanKeyPath(WideToUtf8(entry.Text(kElemRegPath)));
  // An empty path would stand for the hive itself, not for a key in it.
  if (path.empty()) return true;
  // The product's own key goes whole; any other key keeps what other programs wrote there.
  if (SameKeyPath(path, kConfigRegistryKey)) return DeleteRegistryTree(*hive, path);
  if (!platform::RegKeyExists(*hive, path)) {
    std::fputs("Key not found.\n", stdout);
    return true;
  }
  if (!platform::RegDeleteValue(*hive, path, WideToUtf8(entry.Text(kElemRegKey)))) return false;
  std::string key = path;
  // After the value is gone, empty keys are removed from the inside out. With A\B\C, C goes if
  // nothing is left in it, then B, then A; the first key that still holds a value or a sub-key
  // ends the climb, so other programs' keys stay.
  while (!key.empty() && KeyIsEmpty(*hive, key)) {
    if (!platform::RegDeleteKey(*hive, key)) return false;
    const size_t cut = key.rfind('\\');
    key = cut == std::string::npos ? std::string() : key.substr(0, cut);
  }
  return true;
}

// Takes two passes over the list: the first unregisters, the second deletes. Unregistering runs
// the installed files, and by default the regsvr program in the install folder, so none of them
// may be deleted before the first pass is over.
bool PomlyUninstaller::Process() {
  for (const ListEntry& entry : m_list.Entries()) {
    if (entry.kind != EntryKind::Com && entry.kind != EntryKind::ActiveX) continue;
    const auto path = InstalledPath(m_installFolder, entry.Text(kElemDest));
    if (!path || CheckEntryPaths(entry) != EntryPathCheck::Ok) continue;
    if (entry.kind == EntryKind::Com) {
      // The outcome is not looked at: a server that fails to unregister does not keep the rest
      // from being removed.
      RunAndWait(*path, {"/unregserver"});
    } else {
      const std::string regsvr =
          m_env.regsvrProgram.empty() ? m_installFolder + "pomly-regsvr" : m_env.regsvrProgram;
      RunAndWait(regsvr, {*path, "/u", "/s"});
    }
  }
  for (const ListEntry& entry : m_list.Entries()) {
    if (entry.kind == EntryKind::Reg) {
      // Stops in the middle of the list; files deleted before this entry stay deleted. The
      // installed list is removed only after this loop.
      if (!RemoveRegEntry(entry)) return false;
      continue;
    }
    // Entries that would reach outside the install folder are skipped: nothing there is ours to delete.
    const auto path = InstalledPath(m_installFolder, entry.Text(kElemDest));
    if (path && CheckEntryPaths(entry) == EntryPathCheck::Ok) platform::DeleteFile(*path);
  }
  // These go last because Prepare needs PomlyInstall.xml: had it been deleted earlier, a run that
  // failed above could not be started again.
  for (const char* name : {"PomlyInstall.xml", "PomlySelfUpdater", "PomlyVersion.xml"}) {
    platform::DeleteFile(m_installFolder + name);
  }
  const std::string programs = platform::RootPath(platform::Root::Programs) + "/ondel/";
  platform::DeleteFile(programs + "PomlyUpdate.desktop");
  platform::DeleteFile(programs + "Uninstall Pomly.desktop");
  m_ui.ShowBox({"Uninstall successfully.", "Uninstall Pomly", false, false, false});
  return true;
}

int UninstallerMain(UninstallerEnvironment environment, UpdaterUi& ui) {
  // Read before the environment is moved into the uninstaller on the next line.
  if (environment.desktopWindow) ui.OpenWindow(UninstallerWindow());
  PomlyUninstaller uninstaller(std::move(environment), ui);
  // A failed Prepare has already told the user why, so only a failed Process gets a box here.
  if (uninstaller.Prepare() && !uninstaller.Process()) {
    ui.ShowBox({"uninstall Process() FAILED", "Error!!!", false, true, false});
  }
  // The whole removal ran while the window was made; it goes at the end, and the program with it.
  ui.DestroyControls();
  return 0;
}

}  // namespace update
