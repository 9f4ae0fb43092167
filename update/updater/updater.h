// PomlyUpdate: installs the system and keeps it current. One UI thread runs the states one per idle pass of its
// loop; one download thread fetches the update list's files.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "update/common/internet_ctrl.h"
#include "update/common/process_check.h"
#include "update/common/update_log.h"
#include "update/steps/auto_update.h"
#include "update/updater/updater_ui.h"

namespace update {

inline constexpr const char* kUpdaterVersion = "1.0.9.7";
// Free bytes a run needs on the temporary and the install volume (300 MiB; exactly this much passes).
constexpr uint64_t kRequiredFreeBytes = 314572800;
// Where the Run value lives, and its name.
inline constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kRunValue = "PomlyUpdate";

enum class UpdaterMode { Manual, Automatic, Boot };
// The whole command line compared exactly: "-s" automatic, "-BootMode" boot, anything else manual.
UpdaterMode ModeFromArguments(const std::vector<std::string>& arguments);

enum class UpdateStep {
  Connect = 0,
  CheckConnection = 1,
  CheckUpdater = 2,
  DownloadUpdater = 3,
  ReplaceUpdater = 4,
  CheckInstallList = 5,
  RequireAdmin = 6,
  MakeUpdateList = 7,
  StartDownload = 8,
  Install = 9,
  DeleteUnusedFiles = 10,
  Finish = 11,
  Idle = 12,
};

// What the updater asks of the machine; tests replace any of it.
struct UpdaterEnvironment {
  std::function<bool()> isAdministrator;
  std::function<bool(const std::string& path, uint64_t* freeBytes)> freeBytes;
  std::function<bool(const std::string& image, ImageMatch match)> isRunning;
  // Makes the download session (agent = server base URL).
  std::function<std::unique_ptr<InternetCtrl>(const std::string& agent, UpdateLog* log,
                                              const std::atomic<bool>* keepGoing)>
      makeInternet;
  // Starts a program without waiting (the self-updater); false when it cannot be started.
  std::function<bool(const std::string& program, const std::vector<std::string>& arguments)> startProgram;
  std::string currentFolder;  // ends with '/'
  std::string regsvrProgram;  // absolute path of pomly-regsvr; empty: the install folder's
  std::string userName;
  // Without a display nobody can press the final OK: the loop presses it once nothing else is left to do.
  bool pressOkWhenIdle = true;
  // On a display: the main window and its progress dialog are shown.
  bool desktopWindows = false;
  // The program's icon (PNG): the main window's, and the one copied beside the installation for its launchers.
  std::string iconFile;

  // The machine's own services.
  static UpdaterEnvironment System();
};

class PomlyUpdater {
 public:
  PomlyUpdater(UpdaterMode mode, UpdaterEnvironment environment, UpdaterUi& ui);
  ~PomlyUpdater();
  PomlyUpdater(const PomlyUpdater&) = delete;
  PomlyUpdater& operator=(const PomlyUpdater&) = delete;

  // The run after the single-instance check: initialisation, the loop, the exit sequence. The exit code.
  int Run();

  UpdateStep Step() const { return m_step; }
  const std::string& InstallFolder() const { return m_installFolder; }
  const std::string& TempFolder() const { return m_tempFolder; }
  const std::string& ServerUrl() const { return m_serverUrl; }
  const std::string& LogPath() const { return m_log.Path(); }
  bool SetupMode() const { return m_setup; }

 private:
  using StateWork = void (PomlyUpdater::*)();
  struct StateEntry {
    UpdateStep step;
    StateWork work;
  };
  static const StateEntry kStates[13];

  bool Initialise();
  void ResolvePaths();
  void RunSetup();
  // Copies the program's icon beside the installation; answers its path there, which launchers name.
  std::string PlaceProgramIcon();
  bool CheckFreeSpace();
  void CheckInstallation();
  void RunOnePass();
  void EndRun();
  void ExitSequence();
  void PumpUi();

  // Boxes: shown in manual mode only unless everyMode.
  void ErrorBox(const std::string& text, bool everyMode = false);
  int AskBox(const BoxRequest& box);
  void Status(const std::string& text) { m_ui.SetText(kCtlStatus, text); }
  void Counter(size_t done, size_t count);
  bool Silent() const { return m_mode != UpdaterMode::Manual; }

  void StateConnect();
  void StateCheckConnection();
  void StateCheckUpdater();
  void StateDownloadUpdater();
  void StateReplaceUpdater();
  void StateCheckInstallList();
  void StateRequireAdmin();
  void StateMakeUpdateList();
  void StateStartDownload();
  void StateInstall();
  void StateDeleteUnusedFiles();
  void StateFinish();
  void StateIdle();

  // State 9's parts.
  bool CheckDownloadedKeys(size_t count);
  bool WaitForPrograms();
  bool InstallEntries(size_t count);
  void WriteRunValue();
  void RemoveRunValue();
  void DownloadThread();

  UpdaterMode m_mode;
  UpdaterEnvironment m_env;
  UpdaterUi& m_ui;
  UpdateLog m_log;
  bool m_setup = false;
  bool m_administrator = false;
  std::string m_tempFolder;
  std::string m_installFolder;
  std::string m_serverUrl;
  std::string m_header;
  int m_rebootChoice = 0;

  std::unique_ptr<JEX_AutoUpdate> m_update;
  UpdateStep m_step = UpdateStep::Connect;
  bool m_waiting = false;
  bool m_ended = false;
  int m_exitCode = 0;
  // Set from the desktop's thread when the window's close is asked for: what runs stops, and no box follows.
  std::atomic<bool> m_closeAsked{false};
  std::atomic<bool> m_reportDownloadErrors{true};
  std::atomic<bool> m_downloadDone{true};
  std::atomic<bool> m_downloadFailed{false};
  std::thread m_downloadThread;
};

// The whole program: single instance ("MutexToProtect"), then the run. The exit code.
int UpdaterMain(const std::vector<std::string>& arguments, UpdaterEnvironment environment, UpdaterUi& ui);

}  // namespace update
