// PomlyUpdate's start, paths, initialisation, loop and exit sequence.
#include "update/updater/updater.h"

#include "core/config.h"
#include "platform/clock.h"
#include "platform/desktop_entry.h"
#include "platform/dialog_window.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/machine_state.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "platform/roots.h"
#include "platform/runtime_folder.h"
#include "update/common/file_checker.h"
#include "update/common/file_install.h"
#include "update/common/file_key.h"
#include "update/common/machine_services.h"
#include "update/common/registry_values.h"
#include "update/updater/dravel_config.h"
#include "update/updater/updater_windows.h"

namespace update {

namespace {

constexpr const char* kLogFolder = "pomly_update_log/";
constexpr const char* kLogFile = "pomly_update.log";
constexpr const char* kLastUpdateKey = "SOFTWARE\\ondel\\Pomly";

std::string WithTrailingSlash(std::string folder) {
  if (!folder.empty() && folder.back() == '\\') folder.back() = '/';
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

}  // namespace

UpdaterMode ModeFromArguments(const std::vector<std::string>& arguments) {
  std::string line;
  for (size_t i = 0; i < arguments.size(); ++i) line += (i > 0 ? " " : "") + arguments[i];
  if (line == "-s") return UpdaterMode::Automatic;
  if (line == "-BootMode") return UpdaterMode::Boot;
  return UpdaterMode::Manual;
}

UpdaterEnvironment UpdaterEnvironment::System() {
  UpdaterEnvironment env;
  env.isAdministrator = IsAdminUser;
  env.freeBytes = platform::VolumeFreeBytes;
  env.isRunning = IsProcessRunning;
  env.makeInternet = [](const std::string& agent, UpdateLog* log, const std::atomic<bool>* keepGoing) {
    return std::unique_ptr<InternetCtrl>(std::make_unique<WInternetCtrl>(agent, log, keepGoing));
  };
  env.startProgram = [](const std::string& program, const std::vector<std::string>& arguments) {
    platform::ProcessId pid = 0;
    return platform::SpawnProcess(program, arguments, &pid);
  };
  env.currentFolder = WithTrailingSlash(platform::CurrentDirectory());
  if (!platform::UserName(env.userName)) env.userName = "user";
  return env;
}

PomlyUpdater::PomlyUpdater(UpdaterMode mode, UpdaterEnvironment environment, UpdaterUi& ui)
    : m_mode(mode), m_env(std::move(environment)), m_ui(ui) {}

PomlyUpdater::~PomlyUpdater() {
  m_ui.SetCloseHook(nullptr);
  if (m_downloadThread.joinable()) m_downloadThread.join();
}

int PomlyUpdater::Run() {
  // A close is answered at once, also while a state waits on the server: the transfers stop (they ask the flag
  // between blocks and while they wait), the state ends, and the loop then ends the run.
  m_ui.SetCloseHook([this] {
    m_closeAsked = true;
    m_reportDownloadErrors = false;
  });
  if (m_env.desktopWindows) m_ui.OpenWindow(UpdaterMainWindow(!Silent(), m_env.iconFile));
  m_ui.SetMainWindowVisible(!Silent());
  if (!Initialise()) {
    EndRun();
    return m_exitCode;
  }
  while (!m_ended) {
    PumpUi();
    if (m_ended) break;
    if (!m_waiting) {
      RunOnePass();
      continue;
    }
    // Nobody is there to press the final OK: without a display, or once the display the windows were on went
    // away (its dialogs are gone with it).
    const bool unattended =
        m_env.pressOkWhenIdle || (m_env.desktopWindows && platform::CurrentDialogShell() == nullptr);
    if (unattended && m_ui.Enabled(kCtlButton)) {
      m_log.Write("Close program by cancel button.");
      EndRun();
      break;
    }
    platform::SleepMs(1);
  }
  return m_exitCode;
}

void PomlyUpdater::PumpUi() {
  for (int control : m_ui.Pump()) {
    // Closing the main window ends the run as its destruction does.
    if (control == kMainWindowClosed && !m_ended) EndRun();
    if (control == kCtlButton && !m_ended) {
      m_log.Write("Close program by cancel button.");
      EndRun();
    }
  }
}

void PomlyUpdater::RunOnePass() {
  m_waiting = true;
  const UpdateStep step = m_step;
  for (const StateEntry& entry : kStates) {
    if (entry.step == step) (this->*entry.work)();
  }
  // The states that end the run, and Finish, leave the loop waiting for messages only.
  if (!m_ended && step != UpdateStep::Finish) {
    m_waiting = false;
    platform::SleepMs(1);
  }
}

void PomlyUpdater::EndRun() {
  if (m_ended) return;
  m_ended = true;
  m_waiting = true;
  ExitSequence();
}

void PomlyUpdater::ExitSequence() {
  const platform::LocalTime now = platform::Now();
  WriteRegDword(platform::Hive::LocalMachine, kLastUpdateKey, "LASTUPDATE",
                static_cast<uint32_t>(now.year * 10000 + now.month * 100 + now.day));
  m_reportDownloadErrors = false;
  // The download thread posts its dialog updates; they are applied while it is waited for, so it never blocks.
  while (!m_downloadDone) {
    m_ui.Pump();
    platform::SleepMs(100);
  }
  if (m_downloadThread.joinable()) m_downloadThread.join();
  m_ui.Pump();
  m_update.reset();
  m_ui.DestroyControls();
}

void PomlyUpdater::ErrorBox(const std::string& text, bool everyMode) {
  // What fails because the person closed the window is no error to tell them of.
  if ((Silent() && !everyMode) || m_closeAsked) return;
  m_ui.ShowBox({text, "Error!!!", false, true, false});
}

int PomlyUpdater::AskBox(const BoxRequest& box) { return m_ui.ShowBox(box); }

void PomlyUpdater::Counter(size_t done, size_t count) {
  m_ui.SetText(kCtlCounter, StrFormat("%zu / %zu", done, count));
  m_ui.SetProgress(static_cast<int>(done));
  m_ui.Redraw();
}

void PomlyUpdater::ResolvePaths() {
  m_tempFolder = platform::RootPath(platform::Root::CommonAppData) + "/QEL_JEX/" + m_env.userName + "/update_temp/";
  platform::CreateDirectories(m_tempFolder, 0700);
  std::string path;
  if (ReadRegString(platform::Hive::LocalMachine, kConfigRegistryKey, "Path", kRegStringDataChars, path) &&
      !path.empty()) {
    m_installFolder = path;
  } else {
    m_setup = true;
    m_installFolder = platform::RootPath(platform::Root::ProgramFiles) + "/Pomly/";
    RunSetup();
  }
  m_installFolder = WithTrailingSlash(m_installFolder);
}

void PomlyUpdater::RunSetup() {
  // Each step's failure is ignored: the run goes on and reports what then fails.
  platform::CreateDirectories(m_installFolder);
  InstallFileReplacing(m_env.currentFolder + kUpdaterProgram, m_installFolder + kUpdaterProgram);
  const std::string programs = platform::RootPath(platform::Root::Programs) + "/ondel/";
  platform::CreateDirectories(programs);
  CreateShortcut(programs + "PomlyUpdate.desktop", m_installFolder + kUpdaterProgram, "Pomly Auto Updater",
                 PlaceProgramIcon());
  WriteRegString(platform::Hive::LocalMachine, kConfigRegistryKey, "Path", m_installFolder);
  InstallFileReplacing(m_env.currentFolder + "dravel.cfg", m_installFolder + "dravel.cfg");
}

std::string PomlyUpdater::PlaceProgramIcon() {
  const std::string icon = m_installFolder + kProgramIcon;
  if (!m_env.iconFile.empty() && m_env.iconFile != icon) InstallFileReplacing(m_env.iconFile, icon);
  return icon;
}

void PomlyUpdater::CheckInstallation() {
  FileChecker installed;
  if (!installed.Load(m_installFolder + kServerFileNames[kInstallList])) return;
  std::string key;
  const ListEntry* engine = installed.FindEntry(u"Pomly.exe");
  if (!MakeFileKey(m_installFolder + "Pomly", key) || engine == nullptr ||
      engine->Text(kElemKey) != std::u16string(key.begin(), key.end())) {
    platform::DeleteFile(m_installFolder + kServerFileNames[kInstallList]);
  }
}

bool PomlyUpdater::CheckFreeSpace() {
  const struct {
    const std::string* folder;
    const char* line;
  } volumes[] = {{&m_tempFolder, "main disk space : %llu"}, {&m_installFolder, "Your install folder disk space : %llu"}};
  for (const auto& volume : volumes) {
    uint64_t free = 0;
    if (!m_env.freeBytes(*volume.folder, &free)) {
      m_log.Write("Can't get free disk space.");
      ErrorBox("Can't get disk free space.");
      continue;
    }
    m_log.Writef(volume.line, static_cast<unsigned long long>(free));
    if (free < kRequiredFreeBytes) {
      m_log.Write("Need 300MB free space in your hard drive");
      ErrorBox("Need 300MB free space in your hard drive");
      return false;
    }
  }
  return true;
}

bool PomlyUpdater::Initialise() {
  ResolvePaths();
  m_administrator = m_env.isAdministrator();
  const std::string logFolder = (m_administrator ? m_installFolder : m_tempFolder) + kLogFolder;
  platform::CreateDirectories(logFolder);
  platform::DeleteFile(logFolder + kLogFile);
  m_log.SetPath(logFolder + kLogFile);
  // The window shows what it will show while the run starts, also behind a box about the settings file: its
  // banner, its title line, and the button disabled until there is something to press.
  m_header = StrFormat("PomlyUpdate %s (c) Ondel. All rights reserved.\n", kUpdaterVersion);
  if (m_ui.WindowOpen() && !m_ui.ShowPicture(kCtlBanner, m_installFolder + kBannerFile, BuiltInBanner())) {
    m_log.Writef("Banner %s%s is missing or unreadable: the built-in banner is shown.", m_installFolder.c_str(),
                 kBannerFile);
  }
  m_ui.SetText(kCtlTitle, m_header);
  m_ui.Enable(kCtlButton, false);

  std::map<std::string, std::string> config;
  ReadDravelConfig(m_installFolder + "dravel.cfg", m_log,
                   [this](const std::string& text) { m_ui.ShowBox({text, "error!", false, false, false}); }, config);
  m_serverUrl = ServerUrlFromConfig(config, m_log);

  m_log.Write(m_header);
  if (m_mode == UpdaterMode::Manual) CheckInstallation();
  if (m_setup) {
    m_log.Write("Setup Mode : true\n");
    if (!m_administrator) {
      m_log.Write("not an admin user can't run setup mode.\n");
      return false;
    }
  }
  m_log.Write(m_mode == UpdaterMode::Boot        ? "Run : Boot mode.\n"
              : m_mode == UpdaterMode::Automatic ? "Run : Automatic mode.\n"
                                                 : "Run : Manual mode.\n");
  m_log.Writef("Server : \"%s\"", m_serverUrl.c_str());
  m_log.Writef("path : \"%s\"", m_installFolder.c_str());
  m_log.Writef("Temp path : \"%s\"", m_tempFolder.c_str());
  if (!CheckFreeSpace()) return false;

  m_ui.SetText(kCtlStatus, "Connecting...");
  m_ui.SetText(kCtlButton, "OK");
  m_ui.SetProgressRange(0, 100);
  UpdateSettings settings;
  settings.tempFolder = m_tempFolder;
  settings.installFolder = m_installFolder;
  settings.serverBase = m_serverUrl;
  settings.administrator = m_administrator;
  settings.setup = m_setup;
  // The registration program ships with the system and is installed before anything is registered.
  settings.regsvrProgram = m_env.regsvrProgram.empty() ? m_installFolder + "pomly-regsvr" : m_env.regsvrProgram;
  settings.programsFolder = platform::RootPath(platform::Root::Programs) + "/ondel/";
  m_update = std::make_unique<JEX_AutoUpdate>(settings, m_env.makeInternet(m_serverUrl, &m_log, &m_reportDownloadErrors),
                                              &m_log);
  m_ui.Enable(kCtlButton, false);
  m_log.Write("Init Application : success.\n");
  if (m_mode == UpdaterMode::Boot) m_step = UpdateStep::MakeUpdateList;
  return true;
}

void PomlyUpdater::WriteRunValue() {
  const std::string updater = m_installFolder + kUpdaterProgram;
  WriteRegString(platform::Hive::LocalMachine, kRunKey, kRunValue, "\"" + updater + "\" -BootMode");
  const std::string autostart = platform::RootPath(platform::Root::Autostart);
  platform::CreateDirectories(autostart);
  platform::WriteDesktopEntry(autostart + "/PomlyUpdate.desktop", updater, "Pomly Update", {"-BootMode"},
                              PlaceProgramIcon());
}

void PomlyUpdater::RemoveRunValue() {
  if (platform::RegGetValue(platform::Hive::LocalMachine, kRunKey, kRunValue)) {
    platform::RegDeleteValue(platform::Hive::LocalMachine, kRunKey, kRunValue);
  }
  platform::DeleteFile(platform::RootPath(platform::Root::Autostart) + "/PomlyUpdate.desktop");
}

int UpdaterMain(const std::vector<std::string>& arguments, UpdaterEnvironment environment, UpdaterUi& ui) {
  const UpdaterMode mode = ModeFromArguments(arguments);
  // A runtime folder another user made or may write to cannot hold the single-instance lock (its refusal is
  // logged): that user could hold the lock for ever or take it from under a running updater.
  const std::string runtime = platform::PrivateRuntimeFolder();
  if (runtime.empty()) return 1;
  platform::UniqueFile mutex(platform::FileOpen(runtime + "/MutexToProtect.lock", platform::OpenMode::ReadWriteNew, 0600));
  if (!mutex.IsOpen() || platform::TryLockFileExclusive(mutex.Get()) != platform::FileLockResult::Locked) {
    if (mode == UpdaterMode::Manual) ui.ShowBox({"Can Open a PomlyUpdate.exe at a time", "Error!!", false, true, false});
    return 0;
  }
  PomlyUpdater updater(mode, std::move(environment), ui);
  return updater.Run();
}

}  // namespace update
