// PomlyUpdate's states, one per idle pass, and the download thread.
#include "update/updater/updater.h"

#include <system_error>

#include "core/text_convert.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "update/common/file_install.h"

namespace update {

namespace {

constexpr const char* kCannotConnect = "Unable to connect to Update Server.";
constexpr const char* kAdminOnly = "New Pomly Version was found. Only admin user can update to new version.";

// The programs an install waits for, in the order asked, as the box names them.
struct WaitedProgram {
  // image and match are what m_env.isRunning is asked with; shown goes only into the text of the
  // box that asks for the program to be closed.
  const char* image;
  const char* shown;
  ImageMatch match;
};
constexpr WaitedProgram kWaitedPrograms[] = {
    {"iexplore", "Microsoft Internet Explorer", ImageMatch::Exact},
    {"firefox", "Firefox", ImageMatch::Prefix},
    {"Pomly", "Pomly", ImageMatch::Exact},
};

// Takes each kind except Reg, so Com and ActiveX entries count as files as well: they are
// key-checked, deleted and copied like plain files, and unregistered and registered on top of
// that.
bool IsFileEntry(const ListEntry& entry) { return entry.kind != EntryKind::Reg; }
bool IsRegisteredEntry(const ListEntry& entry) {
  return entry.kind == EntryKind::Com || entry.kind == EntryKind::ActiveX;
}

}  // namespace

// RunOnePass copies m_step before it walks this table, so a state that sets m_step hands over to
// the next pass and two states never run in one. The usual path is top to bottom; a new updater
// ends the run at ReplaceUpdater, and boot mode enters at MakeUpdateList. A state that calls
// EndRun must return at once: the exit sequence has by then destroyed m_update and any list
// reached through it.
const PomlyUpdater::StateEntry PomlyUpdater::kStates[13] = {
    {UpdateStep::Connect, &PomlyUpdater::StateConnect},
    {UpdateStep::CheckConnection, &PomlyUpdater::StateCheckConnection},
    {UpdateStep::CheckUpdater, &PomlyUpdater::StateCheckUpdater},
    {UpdateStep::DownloadUpdater, &PomlyUpdater::StateDownloadUpdater},
    {UpdateStep::ReplaceUpdater, &PomlyUpdater::StateReplaceUpdater},
    {UpdateStep::CheckInstallList, &PomlyUpdater::StateCheckInstallList},
    {UpdateStep::RequireAdmin, &PomlyUpdater::StateRequireAdmin},
    {UpdateStep::MakeUpdateList, &PomlyUpdater::StateMakeUpdateList},
    {UpdateStep::StartDownload, &PomlyUpdater::StateStartDownload},
    {UpdateStep::Install, &PomlyUpdater::StateInstall},
    {UpdateStep::DeleteUnusedFiles, &PomlyUpdater::StateDeleteUnusedFiles},
    {UpdateStep::Finish, &PomlyUpdater::StateFinish},
    {UpdateStep::Idle, &PomlyUpdater::StateIdle},
};

void PomlyUpdater::StateConnect() {
  Status("Connecting...");
  if (!m_update->Internet().Open()) {
    m_log.Write("Internet initialize : failed.\n");
    ErrorBox("Can't connect server. Please, check your internet connection.");
    EndRun();
    return;
  }
  m_step = UpdateStep::CheckConnection;
}

void PomlyUpdater::StateCheckConnection() {
  if (!m_update->Internet().IsConnected()) {
    ErrorBox("Connect Failed : please check your internet connection");
    m_log.Write("Internet : disconnect\n");
    EndRun();
    return;
  }
  m_log.Write("Internet : ok\n");
  Status("Connect success.");
  m_step = UpdateStep::CheckUpdater;
}

// The key file and the version list come first because the later checks rest on them. The
// signature is checked before RefreshHelperPrograms acts on the lists, and its failure is shown in
// silent modes too, unlike the connection errors around it.
void PomlyUpdater::StateCheckUpdater() {
  Status("Checking for update...");
  if (m_update->Download(kServerFileNames[kKeyFile]) != UpdateStatus::Ok ||
      m_update->Download(kServerFileNames[kVersionList]) != UpdateStatus::Ok) {
    ErrorBox(kCannotConnect);
    EndRun();
    return;
  }
  if (m_update->CheckKeyFileSignature(true) != UpdateStatus::Ok) {
    ErrorBox("The update server's lists are not signed with the key this installation trusts.", true);
    EndRun();
    return;
  }
  m_log.Write("Check Auto Update version.\n");
  const UpdateStatus status = m_update->RefreshHelperPrograms();
  if (status == UpdateStatus::FoundNewVersion) {
    Status("Found new version.");
    m_log.Write("Found new version.");
    m_step = UpdateStep::DownloadUpdater;
  } else if (status == UpdateStatus::UpToDate) {
    Status("Your PomlyUpdate is up-to-date.");
    m_log.Write("Your PomlyUpdate is up-to-date.\n");
    m_step = UpdateStep::CheckInstallList;
  } else {
    m_log.Write(StatusText(status));
    ErrorBox(StatusText(status));
    EndRun();
  }
}

void PomlyUpdater::StateDownloadUpdater() {
  if (!m_administrator) {
    m_log.Write(kAdminOnly);
    ErrorBox(kAdminOnly, true);
    EndRun();
    return;
  }
  m_log.Write("Admin user : ok.\n");
  Status("Downloading...");
  // A copy already in the temporary folder that passes the key check is used without a download.
  // Its path is then handed to RememberTempPath here, since the Download call below is skipped.
  if (m_update->CheckKey(kUpdaterFile) == UpdateStatus::Ok) {
    m_update->RememberTempPath(m_update->TempPath(kServerFileNames[kUpdaterFile]));
    m_step = UpdateStep::ReplaceUpdater;
    return;
  }
  if (m_update->Download(kServerFileNames[kUpdaterFile]) != UpdateStatus::Ok) {
    ErrorBox(kCannotConnect);
    EndRun();
    return;
  }
  Status("Download done");
  // A transfer that reports Ok may still have brought the wrong content, so the key is checked
  // again before the file can be staged.
  if (m_update->CheckKey(kUpdaterFile) != UpdateStatus::Ok) {
    ErrorBox("PomlyUpdate.exe file is not correct");
    EndRun();
    return;
  }
  m_step = UpdateStep::ReplaceUpdater;
}

void PomlyUpdater::StateReplaceUpdater() {
  Status("Updating...");
  if (!m_update->StageNewUpdater()) {
    m_log.Write("Copy new PomlyUpdate : FAILED");
    ErrorBox("Copy new PomlyUpdate : FAILED");
    EndRun();
    return;
  }
  m_log.Write("Copy new PomlyUpdate : Success");
  const std::string selfUpdater = m_installFolder + kSelfUpdaterProgram;
  // The self-updater is told how this run was started: "-a" for automatic and boot mode, "-m" for
  // manual.
  const char* option = Silent() ? "-a" : "-m";
  m_log.Writef("execute \"%s\" %s", selfUpdater.c_str(), option);
  // startProgram does not wait for the program, and the run ends whether or not it started.
  if (m_env.startProgram(selfUpdater, {option})) {
    m_log.Write("Execute success.");
  } else {
    m_log.Write("Execute failed.");
    if (!platform::FileExists(selfUpdater)) m_log.Write("The specified file was not found.");
  }
  // Must come before EndRun, which resets m_update.
  m_update->DeleteTempFiles();
  EndRun();
}

void PomlyUpdater::StateCheckInstallList() {
  const UpdateStatus status = m_update->CheckInstallList();
  if (status == UpdateStatus::FoundNewVersion) {
    Status("New Pomly Version was found.");
    m_step = UpdateStep::RequireAdmin;
    return;
  }
  if (status == UpdateStatus::UpToDate) {
    Status("Your Pomly is up-to-date.");
    // This box does not go through ErrorBox, so it makes the same two checks itself: no box in
    // silent modes, and none after the window's close was asked for.
    if (!Silent() && !m_closeAsked) m_ui.ShowBox({"Your Pomly is up-to-date.", "Pomly Update", false, false, false});
    m_log.Write("Your Pomly is up-to-date.");
  } else {
    Status("Checked file version FAILED.");
  }
  EndRun();
}

void PomlyUpdater::StateRequireAdmin() {
  if (m_administrator) {
    m_log.Write("Admin user : ok.\n");
    m_step = UpdateStep::MakeUpdateList;
    return;
  }
  m_log.Write(kAdminOnly);
  ErrorBox(kAdminOnly, true);
  EndRun();
}

// Settles which install list to trust, builds the update list from it and picks the next step.
// Boot mode downloads nothing here and works from the temporary folder alone; the other modes
// fetch the install list only when the copy at hand fails its key check, and check it again
// afterwards.
void PomlyUpdater::StateMakeUpdateList() {
  if (m_mode != UpdaterMode::Boot) {
    if (m_update->CheckKey(kInstallList) != UpdateStatus::Ok) {
      if (m_update->Download(kServerFileNames[kInstallList]) != UpdateStatus::Ok) {
        ErrorBox(kCannotConnect, true);
        EndRun();
        return;
      }
      if (m_update->CheckKey(kInstallList) != UpdateStatus::Ok) {
        ErrorBox("PomlyInstall.xml file is not correct", true);
        EndRun();
        return;
      }
    }
  } else {
    // What an earlier run left in the temporary folder is checked like a fresh download: the key file against
    // the version list (and its signature when one is required), the install list against the version list.
    for (size_t file : {kKeyFile, kVersionList, kInstallList}) {
      m_update->RememberTempPath(m_update->TempPath(kServerFileNames[file]));
    }
    if (m_update->CheckVersionListKey() != UpdateStatus::Ok || m_update->CheckKeyFileSignature(false) != UpdateStatus::Ok ||
        m_update->CheckKey(kInstallList) != UpdateStatus::Ok) {
      ErrorBox("PomlyInstall.xml file is not correct", true);
      EndRun();
      return;
    }
  }
  m_update->MakeUpdateList();
  const FileChecker& list = *m_update->UpdateList();
  const size_t count = list.Count();
  m_ui.SetText(kCtlCounter, StrFormat("0 / %zu", count));
  // Counter later sets the progress to the number of entries done, so the range is the entry
  // count: with 3 entries the text starts at "0 / 3" and the bar runs from 0 to 3.
  m_ui.SetProgressRange(0, static_cast<int>(count));
  m_log.Writef("UpdateList count : %zu", count);
  m_ui.SetText(kCtlButton, "Cancel");
  // From here until InstallEntries disables it, a press of the button ends the run through PumpUi.
  m_ui.Enable(kCtlButton, true);
  if (count < 1) {
    m_step = UpdateStep::Finish;
  } else {
    for (const ListEntry& entry : list.Entries()) {
      const std::u16string& name = entry.Text(kElemName);
      // An entry without a name is logged by its registry key instead.
      m_log.Write(name.empty() ? "Update " + WideToUtf8(entry.Text(kElemRegKey)) : WideToUtf8(name));
    }
    m_log.Write("End List.\n");
    m_step = UpdateStep::StartDownload;
  }
  // Overrides the step chosen above, also for an empty list: boot mode skips the download and goes
  // to Install, whose loops then have nothing to do. The file entries are remembered here because
  // no download does it.
  if (m_mode == UpdaterMode::Boot) {
    for (size_t i = 0; i < count; ++i) {
      if (IsFileEntry(list.Entry(i))) m_update->RememberTempFile(i);
    }
    m_downloadDone = true;
    m_step = UpdateStep::Install;
  }
}

void PomlyUpdater::StateStartDownload() {
  m_downloadFailed = false;
  // Cleared before the thread exists. Set afterwards, it could overwrite the true of a thread that
  // had already finished, and StateInstall and the exit sequence would wait for ever.
  m_downloadDone = false;
  try {
    m_downloadThread = std::thread([this] { DownloadThread(); });
  } catch (const std::system_error&) {
    // No thread will set this now, and EndRun below waits until it is true.
    m_downloadDone = true;
    m_log.Write("Create DownloadThread FAILED.");
    ErrorBox("Create DownloadThread FAILED.", true);
    EndRun();
    return;
  }
  m_step = UpdateStep::Install;
}

void PomlyUpdater::DownloadThread() {
  // The thread's dialog updates are posted: the UI thread applies them as it pumps, also while it waits.
  struct Poster : DownloadObserver {
    PomlyUpdater& updater;
    explicit Poster(PomlyUpdater& owner) : updater(owner) {}
    void DownloadStatus(const std::string& text) override {
      // The posted call may run after this function has returned and poster is gone, so it
      // captures the updater's pointer and a copy of the text, not the observer.
      PomlyUpdater* owner = &updater;
      updater.m_ui.Post([owner, text] { owner->Status(text); });
    }
    void DownloadProgress(size_t done, size_t count) override {
      PomlyUpdater* owner = &updater;
      updater.m_ui.Post([owner, done, count] { owner->Counter(done, count); });
    }
  } poster(*this);
  bool ok = false;
  try {
    ok = DownloadAllEntries(*m_update, poster);
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    // The flag is cleared when the window's close is asked for and when the run is ending, so a
    // download stopped on purpose shows no error.
    if (m_reportDownloadErrors) m_ui.ShowBox({kCannotConnect, "Error!!!", false, true, false});
    // EndRun is posted because its exit sequence waits for m_downloadDone, which this thread sets
    // only below: called directly from here it would wait for itself.
    m_ui.Post([this] { EndRun(); });
    m_downloadFailed = true;
  }
  // Must stay the last write: once the UI thread sees it, it joins the thread and reads
  // m_downloadFailed, which has to be final by then.
  m_downloadDone = true;
}

// Checks each file entry before the first old file is touched, so a bad file ends the run with the
// installation unchanged. Registry entries have no file to check but still advance the counter: 5
// entries of which 1 is Reg still count up to "5 / 5", then back to "0 / 5" for the phases that
// follow.
bool PomlyUpdater::CheckDownloadedKeys(size_t count) {
  const FileChecker& list = *m_update->UpdateList();
  Counter(0, count);
  Status("Checking...");
  for (size_t i = 0; i < count; ++i) {
    if (IsFileEntry(list.Entry(i)) && m_update->CheckEntryKey(i) != UpdateStatus::Ok) {
      ErrorBox("file not correct", true);
      EndRun();
      return false;
    }
    Counter(i + 1, count);
  }
  Counter(0, count);
  return true;
}

// Repeats until one whole round finds none of the programs running. With Firefox open, the round
// that shows its box does not return true even if Firefox is closed at once; after a second's
// pause the next round finds nothing and does. False means that the run has already ended.
bool PomlyUpdater::WaitForPrograms() {
  while (true) {
    // Pumping each round lets a close of the window or a press of Cancel end the wait.
    PumpUi();
    if (m_ended) return false;
    // Asked at the start of each round in automatic mode, before any program is looked for, so the
    // choice is offered even when nothing is running.
    if (m_mode == UpdaterMode::Automatic) {
      BoxRequest reboot{"New Pomly Version is available.", "Pomly Update", false, false, true};
      m_rebootChoice = AskBox(reboot);
      if (m_rebootChoice == kIdInstallAfterReboot) {
        m_log.Write("User choose : Install after reboot.");
        // The Run value starts the updater with -BootMode, which installs from the temporary
        // folder. The downloaded files must therefore stay, and DeleteTempFiles is not called on
        // this path.
        WriteRunValue();
        EndRun();
        return false;
      }
      m_log.Write("User choose : Install now.");
    }
    bool anyRunning = false;
    for (const WaitedProgram& program : kWaitedPrograms) {
      if (!m_env.isRunning(program.image, program.match)) continue;
      anyRunning = true;
      const BoxRequest box{StrFormat("To continue update Pomly. Please, close %s first.", program.shown),
                           "PomlyUpdate", true, false, false};
      // Cancel ends a manual run. In silent modes it only drops the remaining boxes of this round,
      // and the wait starts over after the pause; in automatic mode that brings back the choice to
      // install after reboot.
      if (AskBox(box) == kIdCancel) {
        if (!Silent()) {
          EndRun();
          return false;
        }
        break;
      }
    }
    if (!anyRunning) return true;
    platform::SleepMs(1000);
  }
}

// Each phase goes through the whole list before the next begins: old components are unregistered
// while their files are still there, files are deleted and then copied, and new components are
// registered once all files are in place. Registry entries come last.
bool PomlyUpdater::InstallEntries(size_t count) {
  const FileChecker& list = *m_update->UpdateList();
  // Cancel is no longer offered once files start to change.
  m_ui.Enable(kCtlButton, false);
  const auto phase = [&](const char* status, bool (*takes)(const ListEntry&),
                         UpdateStatus (JEX_AutoUpdate::*step)(size_t), const char* failure) {
    Status(status);
    Counter(0, count);
    for (size_t i = 0; i < count; ++i) {
      // The order of the tests matters: the step runs for each entry that takes accepts, and
      // failure is looked at last. A phase given nullptr therefore still does its work but ignores
      // a bad status, as unregistering and deleting do.
      if (takes(list.Entry(i)) && (m_update.get()->*step)(i) != UpdateStatus::Ok && failure != nullptr) {
        ErrorBox(failure, true);
        EndRun();
        return false;
      }
      Counter(i + 1, count);
    }
    return true;
  };
  if (!phase("Unregistering old files...", IsRegisteredEntry, &JEX_AutoUpdate::UnregisterOldFiles, nullptr)) {
    return false;
  }
  if (!phase("Deleting old files...", IsFileEntry, &JEX_AutoUpdate::DeleteOldFiles, nullptr)) return false;
  if (!phase("Installing...", IsFileEntry, &JEX_AutoUpdate::CopyNewFiles,
             "Install new file failed. Please re-install pomly.")) {
    return false;
  }
  m_log.Write("Copy all files done.\n");
  if (!phase("Registering...", IsRegisteredEntry, &JEX_AutoUpdate::RegisterNewFiles,
             "Register failed. Please re-install pomly.")) {
    return false;
  }
  m_log.Write("Register all files done.\n");
  Status("Updating registry...");
  for (size_t i = 0; i < count; ++i) {
    if (list.Entry(i).kind == EntryKind::Reg && m_update->UpdateRegistry(i) != UpdateStatus::Ok) {
      ErrorBox("Update Registry Failed.", true);
      EndRun();
      return false;
    }
  }
  return true;
}

void PomlyUpdater::StateInstall() {
  // The step stays the same, so the loop pumps the window's messages and comes back here on its
  // next pass.
  if (!m_downloadDone) {
    platform::SleepMs(10);
    return;
  }
  // Joined before the pump below, so that everything the thread posted is already queued. In boot
  // mode there is no thread to join.
  if (m_downloadThread.joinable()) m_downloadThread.join();
  // What the thread posted (its last counter and status, or the end of a failed run) is applied now, so nothing it
  // sent lands on top of the checks below; a click that came meanwhile is handled too.
  PumpUi();
  // The pump may have run the exit sequence, after which m_update is null.
  if (m_ended) return;
  // A failed download has already told the user: the downloaded files are never checked (that would add a second,
  // misleading error).
  if (m_downloadFailed) {
    EndRun();
    return;
  }
  const size_t count = m_update->UpdateList()->Count();
  // Whichever part returns false has already called EndRun, and the parts after it are not
  // started.
  if (!CheckDownloadedKeys(count) || !WaitForPrograms() || !InstallEntries(count)) return;
  m_step = UpdateStep::DeleteUnusedFiles;
}

// Reached only after all install phases succeeded; outside boot mode an empty update list goes
// straight to Finish and skips this.
void PomlyUpdater::StateDeleteUnusedFiles() {
  Status("Deleting unused file...");
  m_update->DeleteUnusedFiles();
  m_step = UpdateStep::Finish;
}

void PomlyUpdater::StateFinish() {
  // The install list goes into the install folder only at this point, so a run that fails during
  // the install does not put the new list there. It is read from the temporary folder and must be
  // copied before DeleteTempFiles.
  InstallFileReplacing(m_update->TempPath(kServerFileNames[kInstallList]), m_installFolder + kServerFileNames[kInstallList]);
  Status("Your Pomly up-to-date.");
  m_ui.SetText(kCtlFinal, "Update was finished successfully.");
  m_ui.SetText(kCtlButton, "OK");
  m_ui.Enable(kCtlButton, true);
  m_log.Write("Pomly was updated successfully.");
  m_log.Write("Your Pomly is up-to-date.");
  m_update->DeleteTempFiles();
  // Takes back the start at boot that an earlier choice to install after reboot may have set up.
  RemoveRunValue();
  if (Silent()) {
    EndRun();
    return;
  }
  // A manual run stays open with OK enabled, and the press ends it through PumpUi.
  m_step = UpdateStep::Idle;
}

void PomlyUpdater::StateIdle() { platform::SleepMs(1); }

}  // namespace update
