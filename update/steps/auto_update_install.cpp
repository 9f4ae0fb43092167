// The update steps that change the installation: unregistering, deleting, copying and registering entries,
// registry values, removal of what the new list no longer names, and the helper programs.
#include "update/steps/auto_update.h"

#include "core/text_convert.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "update/common/entry_paths.h"
#include "update/common/file_install.h"
#include "update/common/file_key.h"
#include "update/common/list_values.h"
#include "update/common/machine_services.h"
#include "update/common/registry_values.h"
#include "update/common/run_and_wait.h"

namespace update {

namespace {

// How a registration program is started and how its command reads in the log.
struct RegistrationCommand {
  // For a COM entry this is the installed file itself, for the other kind the regsvr program from
  // the settings.
  std::string program;
  std::vector<std::string> arguments;
  // Only for the log. The run uses program and arguments, so the quotes and the fixed word
  // regsvr32 here have no effect on what is started.
  std::string logText;
};

// A COM server registers itself, so its own file is run with /regserver or /unregserver; anything
// else is handed to the regsvr program with /s, plus /u to unregister. There is no branch for
// kinds that need no registration, so callers test IsRegistered first. For a COM file /a/b being
// removed the result is program /a/b, one argument /unregserver and the log text "/a/b"
// /unregserver.
RegistrationCommand MakeCommand(EntryKind kind, bool unregister, const std::string& path,
                                const std::string& regsvrProgram) {
  if (kind == EntryKind::Com) {
    const char* option = unregister ? "/unregserver" : "/regserver";
    return {path, {option}, StrFormat("\"%s\" %s", path.c_str(), option)};
  }
  if (unregister) return {regsvrProgram, {path, "/u", "/s"}, StrFormat("regsvr32 \"%s\" /u /s", path.c_str())};
  return {regsvrProgram, {path, "/s"}, StrFormat("regsvr32 \"%s\" /s", path.c_str())};
}

// The exit code to log for a registration that did not succeed: its own, or -1 when it did not start or end.
int FailureCode(const RunResult& result) { return result.started && result.ended ? result.exitCode : -1; }

// Guards each use of MakeCommand, whose fallback would otherwise treat a plain file or a registry
// entry as an ActiveX library.
bool IsRegistered(EntryKind kind) { return kind == EntryKind::Com || kind == EntryKind::ActiveX; }

}  // namespace

// Runs the unregister command on the file now installed, so it has to come before that file is
// deleted or replaced. A failed command is logged with its code, and an entry without a usable
// path is passed over; neither stops the update, as the result is Ok on each path.
UpdateStatus JEX_AutoUpdate::UnregisterOldFiles(size_t index) {
  const ListEntry& entry = m_updateList->Entry(index);
  const std::string name = WideToUtf8(entry.Text(kElemName));
  m_log->Writef("Unregister old %s", name.c_str());
  const auto path = InstalledPath(m_settings.installFolder, entry.Text(kElemDest));
  if (IsRegistered(entry.kind) && path && EntrySafe(entry)) {
    const RegistrationCommand command = MakeCommand(entry.kind, true, *path, m_settings.regsvrProgram);
    m_log->Write(command.logText);
    const RunResult result = RunAndWait(command.program, command.arguments);
    platform::SleepMs(100);
    if (!result.Succeeded()) {
      m_log->Writef(entry.kind == EntryKind::Com ? "Unregister COM Failed : %d" : "Unregister activex failed : %d.",
                    FailureCode(result));
    }
  }
  m_log->Writef("Unregister old %s success.\n", name.c_str());
  return UpdateStatus::Ok;
}

// Deletion is best effort: a path that cannot be formed or an unsafe entry is skipped, the result
// of the delete is not looked at, and Ok is returned in each case. CopyNewFiles is the step that
// reports an unusable target.
UpdateStatus JEX_AutoUpdate::DeleteOldFiles(size_t index) {
  const ListEntry& entry = m_updateList->Entry(index);
  const std::string name = WideToUtf8(entry.Text(kElemName));
  m_log->Writef("Check delete old %s", name.c_str());
  const auto path = InstalledPath(m_settings.installFolder, entry.Text(kElemDest));
  if (path && EntrySafe(entry)) platform::DeleteFile(*path);
  m_log->Writef("Delete old %s success\n", name.c_str());
  return UpdateStatus::Ok;
}

// Here an unusable or unsafe destination is an Error, unlike in the unregister and delete steps,
// because the new file would be left uninstalled.
UpdateStatus JEX_AutoUpdate::CopyNewFiles(size_t index) {
  const ListEntry& entry = m_updateList->Entry(index);
  const std::string name = WideToUtf8(entry.Text(kElemName));
  m_log->Writef("Check copy new %s", name.c_str());
  const auto target = InstalledPath(m_settings.installFolder, entry.Text(kElemDest));
  if (!target || !EntrySafe(entry)) return UpdateStatus::Error;
  // The list may name a folder that the installation does not have yet, so it is made before the
  // file is put there.
  platform::CreateDirectories(FolderOfPath(*target));
  // The source is found by the entry's name in the temp folder, the target by its destination
  // text; the two may differ.
  if (!InstallFileReplacing(TempPath(name), *target)) return UpdateStatus::Error;
  m_log->Writef("Copy new %s success.\n", name.c_str());
  return UpdateStatus::Ok;
}

// Does real work for COM and ActiveX entries only; other kinds are logged and give Ok. It runs the
// file at the installed path, so CopyNewFiles must have put the new one there first. In contrast
// to unregistering, a failure ends the step with RegisterFailed.
UpdateStatus JEX_AutoUpdate::RegisterNewFiles(size_t index) {
  const ListEntry& entry = m_updateList->Entry(index);
  const std::string name = WideToUtf8(entry.Text(kElemName));
  m_log->Writef("Register new %s", name.c_str());
  if (IsRegistered(entry.kind)) {
    const auto path = InstalledPath(m_settings.installFolder, entry.Text(kElemDest));
    if (!path || !EntrySafe(entry)) return UpdateStatus::RegisterFailed;
    const RegistrationCommand command = MakeCommand(entry.kind, false, *path, m_settings.regsvrProgram);
    m_log->Write(command.logText);
    const RunResult result = RunAndWait(command.program, command.arguments);
    platform::SleepMs(100);
    const bool activex = entry.kind == EntryKind::ActiveX;
    if (!result.Succeeded()) {
      m_log->Writef(activex ? "Register activex failed : %d." : "Register com failed : %d.", FailureCode(result));
      return UpdateStatus::RegisterFailed;
    }
    m_log->Write(activex ? "Register activex success.\n" : "Register com success.\n");
  }
  m_log->Writef("Register new %s success.\n", name.c_str());
  return UpdateStatus::Ok;
}

// Writes one registry value. The type is checked first, then the root, then whether a value is
// already there, so a refused entry leaves the registry untouched.
UpdateStatus JEX_AutoUpdate::UpdateRegistry(size_t index) {
  const ListEntry& entry = m_updateList->Entry(index);
  const std::string root = WideToUtf8(entry.Text(kElemRegRoot));
  const std::string path = WideToUtf8(entry.Text(kElemRegPath));
  const std::string valueName = WideToUtf8(entry.Text(kElemRegKey));
  const std::string typeName = WideToUtf8(entry.Text(kElemRegType));
  const uint32_t type = RegTypeFromName(entry.Text(kElemRegType));
  const bool replace = ReadReplaceFlag(entry);
  m_log->Writef("Update %s", valueName.c_str());
  // Type 4 is handled below as a 32-bit number and type 1 as a string. This test lets the later
  // else branch assume a string.
  if (type != 1 && type != 4) {
    m_log->Write("Not support this type");
    m_log->Write(typeName);
    return UpdateStatus::KeyNotMatch;
  }
  const auto hive = HiveOfRoot(RootKeyFromName(entry.Text(kElemRegRoot)));
  if (!hive) {
    m_log->Writef("regroot : %s", root.c_str());
    m_log->Write("Update registry failed\n");
    return UpdateStatus::Error;
  }
  std::string shown;
  bool written = false;
  if (type == 4) {
    uint32_t existing = 0;
    // A value that can be read is kept unless the entry asks for replacement, and keeping it
    // counts as Ok. When the read fails the value is written whatever the flag says.
    if (ReadRegDword(*hive, path, valueName, existing) && !replace) {
      m_log->Write("Found & no replace\n");
      return UpdateStatus::Ok;
    }
    shown = WideToUtf8(entry.Text(kElemRegVal));
    const auto number = static_cast<uint32_t>(ReadRegvalNumber(entry));
    m_log->Writef("regroot : %s", root.c_str());
    m_log->Writef("regpath : %s", path.c_str());
    m_log->Writef("regtype : %s", typeName.c_str());
    m_log->Writef("regval : %s", shown.c_str());
    m_log->Writef("replace : %s", WideToUtf8(entry.Text(kElemReplace)).c_str());
    written = WriteRegDword(*hive, path, valueName, number);
  } else {
    std::string existing;
    // Same rule as for numbers: an existing string survives unless the entry's replace flag is
    // set.
    if (ReadRegString(*hive, path, valueName, kRegStringDataChars, existing) && !replace) {
      m_log->Write("Found & no replace\n");
      return UpdateStatus::Ok;
    }
    // String values may refer to the install folder, so they are expanded before writing; the log
    // shows the expanded text, which is what gets stored. The number branch takes its text without
    // expansion.
    shown = WideToUtf8(ExpandEntryValue(entry, kElemRegVal, Utf8ToWide(m_settings.installFolder)));
    m_log->Writef("regroot : %s", root.c_str());
    m_log->Writef("regpath : %s", path.c_str());
    m_log->Writef("regtype : %s", typeName.c_str());
    m_log->Writef("regval : %s", shown.c_str());
    m_log->Writef("replace : %s", WideToUtf8(entry.Text(kElemReplace)).c_str());
    written = WriteRegString(*hive, path, valueName, shown);
  }
  if (!written) {
    m_log->Write("Update registry failed\n");
    return UpdateStatus::Error;
  }
  m_log->Write("Update registry success.\n");
  return UpdateStatus::Ok;
}

// Compares the new install list in the temp folder with the one in the install folder and removes
// what only the old one names. It must run while the installed list is still the old one; with two
// equal lists nothing would be found to remove.
void JEX_AutoUpdate::DeleteUnusedFiles() {
  m_log->Write("Check unused file.");
  FileChecker fresh;
  FileChecker installed;
  fresh.Load(TempPath(kServerFileNames[kInstallList]));
  installed.Load(InstallPath(kServerFileNames[kInstallList]));
  // The step methods that take an index read their entry through m_updateList, so they must be
  // finished before this point or the list must be set again.
  m_updateList.reset();
  // An empty new list would make every installed file look dropped and delete the whole program,
  // so an unreadable or empty one ends the cleanup here.
  if (fresh.Count() == 0) {
    m_log->Write("Don't delete unused files because read PomlyInstall.xml in temp folder failed.");
    return;
  }
  const std::u16string folder = Utf8ToWide(m_settings.installFolder);
  // The installed entries the new list no longer names, with their installed paths; unsafe ones are skipped.
  struct Dropped {
    std::string name;
    std::string path;
    EntryKind kind;
  };
  std::vector<Dropped> dropped;
  for (const ListEntry& entry : installed.Entries()) {
    // Registry entries are left alone: this cleanup removes files and their registrations, not
    // values.
    if (entry.kind == EntryKind::Reg) continue;
    const std::u16string name = ExpandEntryValue(entry, kElemName, folder);
    // The match is by expanded name alone. A file that keeps its name but gets another destination
    // in the new list therefore counts as still named, and its old copy stays.
    if (fresh.FindEntry(name) != nullptr) continue;
    const std::u16string dest = ExpandEntryValue(entry, kElemDest, folder);
    // The safety check has to see the texts after expansion, since those decide which path is
    // deleted. Working on a copy leaves the loaded list as it was.
    ListEntry expanded = entry;
    expanded.texts[kElemName] = name;
    expanded.texts[kElemDest] = dest;
    if (!EntrySafe(expanded)) continue;
    const auto path = InstalledPath(m_settings.installFolder, dest);
    if (!path) continue;
    dropped.push_back({WideToUtf8(name), *path, entry.kind});
  }
  // All unregistering comes before any deletion. A COM file is itself the program that undoes its
  // registration, so it must still exist, and so must any other dropped file it needs to start.
  for (const Dropped& entry : dropped) {
    m_log->Writef("Delete %s", entry.name.c_str());
    if (!IsRegistered(entry.kind)) continue;
    const RegistrationCommand command = MakeCommand(entry.kind, true, entry.path, m_settings.regsvrProgram);
    m_log->Write(command.logText);
    const RunResult result = RunAndWait(command.program, command.arguments);
    // A failed unregistration is logged only; the file is still deleted in the next loop.
    if (!result.Succeeded()) {
      m_log->Writef(entry.kind == EntryKind::Com ? "Unregister COM failed : %d" : "Unregister ActiveX failed : %d",
                    FailureCode(result));
    }
  }
  for (const Dropped& entry : dropped) {
    m_log->Writef("Delete %s", entry.name.c_str());
    platform::DeleteFile(entry.path);
  }
  m_log->Write("End - Check unused file.\n");
}

// Brings one helper program up to date from the server file with the given index. Anyone but an
// administrator is turned away before a download or a write to the install folder is tried.
UpdateStatus JEX_AutoUpdate::RefreshHelper(size_t serverFile, const char* program) {
  if (!m_settings.administrator) return UpdateStatus::NotAdministrator;
  // A file already in the temp folder whose key matches is used without a new download. Otherwise
  // it is downloaded and its key checked again, so only a file that passed CheckKey reaches the
  // install step.
  if (CheckKey(serverFile) == UpdateStatus::Ok) {
    RememberTempPath(TempPath(kServerFileNames[serverFile]));
  } else if (Download(kServerFileNames[serverFile]) != UpdateStatus::Ok || CheckKey(serverFile) != UpdateStatus::Ok) {
    return UpdateStatus::Error;
  }
  InstallFileReplacing(TempPath(kServerFileNames[serverFile]), InstallPath(program));
  return UpdateStatus::Ok;
}

// Goes through self-updater, uninstaller and updater in that order and ends at the first one that
// fails. The version list is verified before anything else because the three key checks take their
// expected keys from it.
UpdateStatus JEX_AutoUpdate::RefreshHelperPrograms() {
  const UpdateStatus listKey = CheckVersionListKey();
  if (listKey != UpdateStatus::Ok) return listKey;

  UpdateStatus status = CheckSelfUpdaterKey();
  // FoundNewVersion is replaced by the outcome of the refresh, so after this block Ok means
  // refreshed and UpToDate means nothing was needed.
  if (status == UpdateStatus::FoundNewVersion) {
    m_log->Write("Found PomlySelfUpdate new version.");
    status = RefreshHelper(kSelfUpdaterFile, kSelfUpdaterProgram);
  }
  // Every other status is passed to the caller unchanged. SelfUpdaterNotOnServer, for example,
  // ends the method before the uninstaller is looked at.
  if (status != UpdateStatus::UpToDate && status != UpdateStatus::Ok) {
    m_log->Write("Check PomlySelfUpdate FAILED");
    return status;
  }

  status = CheckUninstallerKey();
  if (status == UpdateStatus::FoundNewVersion) {
    m_log->Write("Found Uninstall new version.");
    status = RefreshHelper(kUninstallerFile, kUninstallerProgram);
    // The shortcut is made only in setup mode and only after a successful refresh, so an
    // uninstaller that was already up to date gets none here. Failing to make it does not change
    // the status.
    if (status == UpdateStatus::Ok && m_settings.setup && CreateUninstallerShortcut() == kShortcutMade) {
      m_log->Write("Create uninstaller shortcut");
    }
  }
  if (status != UpdateStatus::UpToDate && status != UpdateStatus::Ok) {
    m_log->Write("Check Uninstall Pomly.exe FAILED");
    return status;
  }
  // The updater is only checked, not replaced: FoundNewVersion goes back to the caller to act on.
  return CheckUpdaterKey();
}

// Compares the key made from the installed program with the key the version list in the temp
// folder gives for its server file. The text parameters are log lines, and a null one is not
// logged; notOnServer is the result when the list has no entry for the file.
UpdateStatus JEX_AutoUpdate::CheckProgramKey(size_t serverFile, const char* program, const char* firstLine,
                                             const char* cannotLoad, const char* noEntry, UpdateStatus notOnServer,
                                             const char* upToDate) {
  if (firstLine != nullptr) m_log->Write(firstLine);
  const std::string installed = InstallPath(program);
  std::string key;
  // A program whose key cannot be made, such as one not installed yet, counts as outdated so that
  // it gets fetched. This is decided before the version list is opened, so a missing list does not
  // show up in that case.
  if (!MakeFileKey(installed, key)) {
    m_log->Writef("Error generate key from %s", installed.c_str());
    return UpdateStatus::FoundNewVersion;
  }
  FileChecker versions;
  if (!versions.Load(TempPath(kServerFileNames[kVersionList]))) {
    if (cannotLoad != nullptr) m_log->Write(cannotLoad);
    return UpdateStatus::CannotOpenFile;
  }
  const ListEntry* entry = versions.FindEntry(Utf8ToWide(kServerFileNames[serverFile]));
  if (entry == nullptr) {
    if (noEntry != nullptr) m_log->Write(noEntry);
    return notOnServer;
  }
  // The keys are compared as exact text, so a difference in letter case alone also counts as a new
  // version.
  if (WideToUtf8(entry->Text(kElemKey)) == key) {
    if (upToDate != nullptr) m_log->Write(upToDate);
    return UpdateStatus::UpToDate;
  }
  return UpdateStatus::FoundNewVersion;
}

UpdateStatus JEX_AutoUpdate::CheckSelfUpdaterKey() {
  return CheckProgramKey(kSelfUpdaterFile, kSelfUpdaterProgram, "Check PomlySelfUpdater.exe",
                         "Read PomlyVersion.xml from temp FAILED", "No PomlySelfUpdater.exe data from PomlyVersion.xml",
                         UpdateStatus::SelfUpdaterNotOnServer, "PomlySelfUpdater.exe up-to-date");
}

UpdateStatus JEX_AutoUpdate::CheckUninstallerKey() {
  return CheckProgramKey(kUninstallerFile, kUninstallerProgram, "Check Uninstall Pomly.exe.",
                         "Read PomlyVersion.xml FAILED.", "No Uninstaller data in PomlyVersion.xml.",
                         UpdateStatus::UninstallerNotOnServer, "Your Uninstall Pomly.exe is up-to-date.");
}

// The null texts keep this check quiet, apart from the line logged when the installed updater's
// key cannot be made.
UpdateStatus JEX_AutoUpdate::CheckUpdaterKey() {
  return CheckProgramKey(kUpdaterFile, kUpdaterProgram, nullptr, nullptr, nullptr, UpdateStatus::UpdaterNotOnServer,
                         nullptr);
}

// The programs folder may not exist yet, so it is created first. The returned code is the one
// CreateShortcut gives; the caller compares it with kShortcutMade.
long JEX_AutoUpdate::CreateUninstallerShortcut() {
  platform::CreateDirectories(m_settings.programsFolder);
  return CreateShortcut(m_settings.programsFolder + "Uninstall Pomly.desktop", InstallPath(kUninstallerProgram),
                        "Pomly Uninstaller", InstallPath(kProgramIcon));
}

}  // namespace update
