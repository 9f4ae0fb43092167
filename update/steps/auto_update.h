// The update steps: server files fetched into the temporary folder and checked by file key, the helper programs
// refreshed, the update list built, and entries installed, registered, unregistered and removed.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "update/common/file_checker.h"
#include "update/common/internet_ctrl.h"
#include "update/common/update_log.h"
#include "update/steps/update_status.h"

namespace update {

// Server files, by index: the key file, the version list, the install list and the three programs. The server
// keeps the ".exe" names; installed programs drop the suffix (kInstalledProgramNames).
enum ServerFile : size_t {
  kKeyFile = 0,
  kVersionList = 1,
  kInstallList = 2,
  kUpdaterFile = 3,
  kSelfUpdaterFile = 4,
  kUninstallerFile = 5,
};
inline constexpr const char* kServerFileNames[] = {"PomlySHA1.txt",   "PomlyVersion.xml",     "PomlyInstall.xml",
                                                    "PomlyUpdate.exe", "PomlySelfUpdater.exe", "Uninstall Pomly.exe"};
// The installed programs of the server files 3 to 5, and the staged updater the self-updater swaps in.
inline constexpr const char* kUpdaterProgram = "PomlyUpdate";
inline constexpr const char* kSelfUpdaterProgram = "PomlySelfUpdater";
inline constexpr const char* kUninstallerProgram = "Uninstall Pomly";
inline constexpr const char* kStagedUpdater = "NewPomlyDravel";
// The program's icon, beside the updater and beside the installation; the installation's launchers show it.
inline constexpr const char* kProgramIcon = "pomly-update.png";
// The detached signature of the key file, fetched only when UPDATEPUBKEY is set.
inline constexpr const char* kKeyFileSignature = "PomlySHA1.txt.sig";

// Everything the steps need of the updater.
struct UpdateSettings {
  std::string tempFolder;     // ends with '/'
  std::string installFolder;  // ends with '/'
  std::string serverBase;     // the server base URL; file names are appended
  bool administrator = false;
  bool setup = false;
  std::string regsvrProgram;   // absolute path of pomly-regsvr (the ActiveX registration program)
  std::string programsFolder;  // where the shortcuts go ("<programs>/ondel/")
};

// Where the download thread reports (the updater's dialog); called on the download thread.
class DownloadObserver {
 public:
  virtual ~DownloadObserver() = default;
  virtual void DownloadStatus(const std::string& text) = 0;
  virtual void DownloadProgress(size_t done, size_t count) = 0;
};

class JEX_AutoUpdate {
 public:
  JEX_AutoUpdate(UpdateSettings settings, std::unique_ptr<InternetCtrl> internet, UpdateLog* log);
  virtual ~JEX_AutoUpdate();

  InternetCtrl& Internet() { return *m_internet; }
  const UpdateSettings& Settings() const { return m_settings; }

  UpdateStatus OpenUrl(const std::string& fileName);
  UpdateStatus Download(const std::string& fileName);
  UpdateStatus CheckKey(size_t serverFile);
  UpdateStatus CheckInstallList();
  // Copies the downloaded updater to the staged name in the install folder and checks the staged copy's key.
  bool StageNewUpdater();
  UpdateStatus MakeUpdateList();
  UpdateStatus DownloadEntry(size_t index);
  UpdateStatus CheckEntryKey(size_t index);
  void RememberTempFile(size_t index);
  void RememberTempPath(const std::string& path);
  void DeleteTempFiles();
  UpdateStatus UnregisterOldFiles(size_t index);
  UpdateStatus DeleteOldFiles(size_t index);
  UpdateStatus CopyNewFiles(size_t index);
  UpdateStatus RegisterNewFiles(size_t index);
  UpdateStatus UpdateRegistry(size_t index);
  void DeleteUnusedFiles();
  UpdateStatus RefreshHelperPrograms();
  UpdateStatus CheckVersionListKey();
  // When UPDATEPUBKEY is set: fetches the key file's signature and checks it (Ok, CannotConnect, KeyNotMatch,
  // Error for an unusable key). Ok at once without the setting.
  UpdateStatus CheckKeyFileSignature(bool download);
  UpdateStatus CheckSelfUpdaterKey();
  UpdateStatus CheckUninstallerKey();
  UpdateStatus CheckUpdaterKey();
  long CreateUninstallerShortcut();

  // The update list (null before MakeUpdateList).
  const FileChecker* UpdateList() const { return m_updateList.get(); }
  const std::vector<std::string>& TempFiles() const { return m_tempFiles; }

  std::string TempPath(const std::string& name) const { return m_settings.tempFolder + name; }
  std::string InstallPath(const std::string& name) const { return m_settings.installFolder + name; }

 private:
  // The entry's path check; a failed check is logged and the entry fails.
  bool EntrySafe(const ListEntry& entry);
  UpdateStatus CheckProgramKey(size_t serverFile, const char* program, const char* firstLine,
                               const char* cannotLoad, const char* noEntry, UpdateStatus notOnServer,
                               const char* upToDate);
  UpdateStatus RefreshHelper(size_t serverFile, const char* program);

  UpdateSettings m_settings;
  std::unique_ptr<InternetCtrl> m_internet;
  UpdateLog* m_log;
  std::vector<std::string> m_tempFiles;
  std::unique_ptr<FileChecker> m_updateList;
};

// The download thread's work: every file, com and activex entry of the update list whose file is not already
// correct in the temporary folder is downloaded. False at the first failed download.
bool DownloadAllEntries(JEX_AutoUpdate& update, DownloadObserver& observer);

}  // namespace update
