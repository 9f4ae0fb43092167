// Uninstall Pomly: removes what the installed install list names, with its registrations and registry values,
// the lists, the self-updater and the shortcuts.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "update/common/file_checker.h"
#include "update/common/process_check.h"
#include "update/updater/updater_ui.h"

namespace update {

struct UninstallerEnvironment {
  std::function<bool()> isAdministrator;
  std::function<bool(const std::string& image, ImageMatch match)> isRunning;
  std::string regsvrProgram;  // absolute path of pomly-regsvr; empty: the install folder's
  uint32_t recheckMs = 1000;  // between the "Please close" boxes
  bool desktopWindow = false;  // on a display: the window is made (never shown) while the removal runs

  static UninstallerEnvironment System();
};

// Removes the key with its sub-keys and values. A key that does not exist counts as removed ("Key not found.\n"
// on standard output); false when it exists and cannot be removed ("Error opening key.\n").
bool DeleteRegistryTree(platform::Hive hive, const std::string& path);

class PomlyUninstaller {
 public:
  PomlyUninstaller(UninstallerEnvironment environment, UpdaterUi& ui);
  virtual ~PomlyUninstaller() = default;

  // Install folder, administrator check, the waits for the engine and the updater, the installed list.
  bool Prepare();
  // Unregisters, deletes the files and registry values, the lists, the self-updater and the shortcuts.
  bool Process();

  const std::string& InstallFolder() const { return m_installFolder; }

 private:
  void ErrorBox(const std::string& text);
  bool RemoveRegEntry(const ListEntry& entry);

  UninstallerEnvironment m_env;
  UpdaterUi& m_ui;
  std::string m_installFolder;
  FileChecker m_list;
};

// The whole program; the exit code (always 0).
int UninstallerMain(UninstallerEnvironment environment, UpdaterUi& ui);

}  // namespace update
