// The update steps that fetch and check: downloads into the temporary folder, file-key checks against the version
// list, the install-list version check, staging of a new updater and the update list.
#include "update/steps/auto_update.h"

#include "core/text_convert.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "update/common/entry_paths.h"
#include "update/common/file_install.h"
#include "update/common/file_key.h"
#include "update/common/list_signature.h"

namespace update {

// Fetches server files into the temporary folder and compares their file keys with the expected
// ones. The checks form a chain: the signature covers the key file, the key file holds the version
// list's key, the version list holds the keys of the server files, and entries of the update list
// carry their own. Steps find each other's files by name in the temporary folder, so a file must
// be downloaded before it is checked. MakeUpdateList must come before any step that takes an entry
// index.
JEX_AutoUpdate::JEX_AutoUpdate(UpdateSettings settings, std::unique_ptr<InternetCtrl> internet, UpdateLog* log)
    : m_settings(std::move(settings)), m_internet(std::move(internet)), m_log(log) {}

JEX_AutoUpdate::~JEX_AutoUpdate() {
  if (m_internet != nullptr) {
    // The request goes first because it belongs to the session closed after it.
    m_internet->CloseRequest();
    m_internet->CloseSession();
  }
}

bool JEX_AutoUpdate::EntrySafe(const ListEntry& entry) {
  const EntryPathCheck check = CheckEntryPaths(entry);
  if (check == EntryPathCheck::Ok) return true;
  m_log->Write(EntryRefusalMessage(entry, check));
  return false;
}

// Only opens the address; Download saves the answer afterwards through the same control. A missing
// control and a failed open both give NoSession.
UpdateStatus JEX_AutoUpdate::OpenUrl(const std::string& fileName) {
  if (m_internet == nullptr || !m_internet->OpenUrl(m_settings.serverBase + fileName)) return UpdateStatus::NoSession;
  return UpdateStatus::Ok;
}

UpdateStatus JEX_AutoUpdate::Download(const std::string& fileName) {
  m_log->Writef("Download : %s", fileName.c_str());
  const UpdateStatus opened = OpenUrl(fileName);
  if (opened != UpdateStatus::Ok) return opened;
  platform::CreateDirectories(m_settings.tempFolder, 0700);
  const std::string target = TempPath(fileName);
  m_log->Write("Start download");
  // Remembered before saving, so that DeleteTempFiles also removes what a failed download left
  // behind.
  RememberTempPath(target);
  if (m_internet->SaveToFile(target)) {
    m_log->Write("Download : Success\n");
    return UpdateStatus::Ok;
  }
  m_log->Write("Download : FAILED\n");
  return UpdateStatus::CannotConnect;
}

// Needs the version list and the file itself in the temporary folder already. The list is loaded
// anew on each call, so a freshly downloaded one takes effect at once. The argument must be a
// ServerFile value, as it indexes the name table directly.
UpdateStatus JEX_AutoUpdate::CheckKey(size_t serverFile) {
  const char* name = kServerFileNames[serverFile];
  m_log->Writef("Check %s key", name);
  FileChecker versions;
  if (!versions.Load(TempPath(kServerFileNames[kVersionList]))) {
    m_log->Writef("Can't read %s key", kServerFileNames[kVersionList]);
    return UpdateStatus::Error;
  }
  std::string key;
  if (!MakeFileKey(TempPath(name), key)) {
    m_log->Writef("Can't generate key from %s", name);
    return UpdateStatus::CannotGenerateKey;
  }
  const ListEntry* entry = versions.FindEntry(Utf8ToWide(name));
  if (entry == nullptr) {
    m_log->Writef("No %s data from %s", name, kServerFileNames[kVersionList]);
    return UpdateStatus::Error;
  }
  if (WideToUtf8(entry->Text(kElemKey)) == key) {
    m_log->Write("Key is correct.\n");
    return UpdateStatus::Ok;
  }
  m_log->Writef("%s key not match.\n", name);
  return UpdateStatus::KeyNotMatch;
}

// Compares the installed copy of the install list, not a downloaded one, with the key in the
// server's version list. Only the version list has to be downloaded for this.
UpdateStatus JEX_AutoUpdate::CheckInstallList() {
  const char* listName = kServerFileNames[kInstallList];
  m_log->Writef("Check %s", listName);
  FileChecker versions;
  const std::string versionPath = TempPath(kServerFileNames[kVersionList]);
  if (!versions.Load(versionPath)) {
    m_log->Writef("Read %s FAILED.", versionPath.c_str());
    return UpdateStatus::Error;
  }
  const ListEntry* entry = versions.FindEntry(Utf8ToWide(listName));
  if (entry == nullptr) {
    m_log->Write("File update on server is wrong.");
    return UpdateStatus::UpdaterNotOnServer;
  }
  std::string installedKey;
  // An installed list that yields no key leads to an update, not to an error. Any difference
  // counts as new, since keys say nothing about which version is older.
  if (!MakeFileKey(InstallPath(listName), installedKey) || WideToUtf8(entry->Text(kElemKey)) != installedKey) {
    m_log->Write("Found new version.\n");
    return UpdateStatus::FoundNewVersion;
  }
  m_log->Writef("%s up-to-date.", listName);
  return UpdateStatus::UpToDate;
}

bool JEX_AutoUpdate::StageNewUpdater() {
  const std::string staged = InstallPath(kStagedUpdater);
  if (!InstallFileReplacing(TempPath(kServerFileNames[kUpdaterFile]), staged)) return false;
  // The self-updater puts the staged file in place unchecked, so its bytes are checked here, after the copy.
  FileChecker versions;
  std::string key;
  // Stays null when the version list cannot be loaded, which the test below treats like a missing
  // entry.
  const ListEntry* entry = nullptr;
  if (versions.Load(TempPath(kServerFileNames[kVersionList]))) {
    entry = versions.FindEntry(Utf8ToWide(kServerFileNames[kUpdaterFile]));
  }
  // No entry, no key from the copy and a differing key all end alike: the staged file is deleted,
  // because SelfUpdaterMain installs whatever it finds under that name.
  if (entry == nullptr || !MakeFileKey(staged, key) || WideToUtf8(entry->Text(kElemKey)) != key) {
    platform::DeleteFile(staged);
    return false;
  }
  return true;
}

UpdateStatus JEX_AutoUpdate::MakeUpdateList() {
  FileChecker fresh;
  fresh.Load(TempPath(kServerFileNames[kInstallList]));
  // From here on, pointers taken from UpdateList() and indexes into the former list no longer
  // hold.
  m_updateList.reset();
  m_updateList = fresh.BuildUpdateList(m_settings.installFolder, [this](const std::string& line) { m_log->Write(line); });
  return UpdateStatus::Ok;
}

// The index must lie within a list already built. The path check comes before the name is used in
// the address or the temporary path, so a refused entry causes no request.
UpdateStatus JEX_AutoUpdate::DownloadEntry(size_t index) {
  const ListEntry& entry = m_updateList->Entry(index);
  if (!EntrySafe(entry)) return UpdateStatus::Error;
  return Download(WideToUtf8(entry.Text(kElemName)));
}

// Unlike CheckKey, takes the expected key from the entry itself, so the version list is not read.
UpdateStatus JEX_AutoUpdate::CheckEntryKey(size_t index) {
  const ListEntry& entry = m_updateList->Entry(index);
  const std::string name = WideToUtf8(entry.Text(kElemName));
  m_log->Writef("Check %s key", name.c_str());
  std::string key;
  // The order matters: a refused entry's name is never used to open a file. A file that is not
  // there yet ends here as well, which DownloadAllEntries takes as a reason to fetch it.
  if (!EntrySafe(entry) || !MakeFileKey(TempPath(name), key)) {
    m_log->Writef("Can't generate key from %s", name.c_str());
    return UpdateStatus::CannotGenerateKey;
  }
  if (WideToUtf8(entry.Text(kElemKey)) == key) {
    m_log->Writef("%s key is correct\n", name.c_str());
    return UpdateStatus::Ok;
  }
  m_log->Writef("%s key is wrong", name.c_str());
  return UpdateStatus::KeyNotMatch;
}

void JEX_AutoUpdate::RememberTempFile(size_t index) {
  const ListEntry& entry = m_updateList->Entry(index);
  // Only the name is checked because only the name enters the temporary path. A refused one must
  // stay out of the list, as DeleteTempFiles deletes every path in it.
  if (CheckEntryName(entry.Text(kElemName)) != EntryPathCheck::Ok) return;
  RememberTempPath(TempPath(WideToUtf8(entry.Text(kElemName))));
}

void JEX_AutoUpdate::RememberTempPath(const std::string& path) { m_tempFiles.push_back(path); }

// Results of the deletions are ignored and the list is emptied anyway, so each remembered path
// gets one attempt.
void JEX_AutoUpdate::DeleteTempFiles() {
  for (const std::string& path : m_tempFiles) platform::DeleteFile(path);
  m_tempFiles.clear();
}

UpdateStatus JEX_AutoUpdate::CheckVersionListKey() {
  m_log->Write("Check PolmySHA1.txt.");
  const std::string keyPath = TempPath(kServerFileNames[kKeyFile]);
  platform::UniqueFile file(platform::FileOpen(keyPath, platform::OpenMode::Read));
  if (!file.IsOpen()) {
    m_log->Writef("can't read key from %s", keyPath.c_str());
    return UpdateStatus::CannotOpenFile;
  }
  // The first line, at most 63 characters, its line break kept: a key followed by a line break never matches.
  std::string line;
  char c = 0;
  // Stops at the length limit, a line break, the end of the file or a read error. None of these
  // fails by itself; the comparison with the computed key decides.
  while (line.size() < 63 && platform::FileRead(file.Get(), &c, 1) == 1) {
    line.push_back(c);
    if (c == '\n') break;
  }
  const std::string versionPath = TempPath(kServerFileNames[kVersionList]);
  std::string key;
  if (!MakeFileKey(versionPath, key)) {
    m_log->Writef("Error generate key from %s", versionPath.c_str());
    return UpdateStatus::CannotGenerateKey;
  }
  if (line == key) return UpdateStatus::Ok;
  m_log->Write("PolmySHA1.txt and PomlyVersion.xml key not match.");
  return UpdateStatus::KeyNotMatch;
}

// With download false, the signature file must already be in the temporary folder from an earlier
// call. The key file has to be there in both cases.
UpdateStatus JEX_AutoUpdate::CheckKeyFileSignature(bool download) {
  const std::string publicKey = UpdatePublicKey();
  if (publicKey.empty()) return UpdateStatus::Ok;
  if (download && Download(kKeyFileSignature) != UpdateStatus::Ok) {
    m_log->Writef("%s is missing on the update server; the update is refused.", kKeyFileSignature);
    return UpdateStatus::CannotConnect;
  }
  switch (VerifyDetachedSignature(publicKey, TempPath(kServerFileNames[kKeyFile]), TempPath(kKeyFileSignature))) {
    case SignatureCheck::Valid:
      m_log->Write("Signature of PomlySHA1.txt : ok");
      return UpdateStatus::Ok;
    case SignatureCheck::BadPublicKey:
      m_log->Writef("The setting %s holds no usable public key; the update is refused.", kPublicKeySetting);
      return UpdateStatus::Error;
    case SignatureCheck::Invalid:
    // A file that cannot be read is refused just like a wrong signature; both leave the switch for
    // the shared message below.
    case SignatureCheck::CannotRead:
      break;
  }
  m_log->Write("The signature of PomlySHA1.txt does not match; the update is refused.");
  return UpdateStatus::KeyNotMatch;
}

bool DownloadAllEntries(JEX_AutoUpdate& update, DownloadObserver& observer) {
  observer.DownloadStatus("Downloading...");
  const FileChecker* list = update.UpdateList();
  // No list and an empty list both give 0, so the loop is skipped and the result is true.
  const size_t count = list == nullptr ? 0 : list->Count();
  for (size_t i = 0; i < count; ++i) {
    // Registry entries have no file to fetch but still count as progress: with 4 entries, one of
    // them a registry entry, the observer gets 1 to 4 of 4.
    if (list->Entry(i).kind != EntryKind::Reg) {
      if (update.CheckEntryKey(i) == UpdateStatus::Ok) {
        // A correct file from an earlier run is kept and only noted for later deletion; for the
        // others Download does that itself.
        update.RememberTempFile(i);
      } else if (update.DownloadEntry(i) != UpdateStatus::Ok) {
        return false;
      }
    }
    observer.DownloadProgress(i + 1, count);
  }
  return true;
}

}  // namespace update
