// The update steps against a loopback update server: server files and their keys, helper programs, the install
// phases with registrations and registry values, removal of dropped entries, hostile lists and signatures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/registry.h"
#include "tests/update/update_fixture.h"
#include "core/config.h"
#include "update/common/list_signature.h"

namespace {

using pomly_test::ReadFileBytes;
using pomly_tools::ServerFile;
using pomly_tools::ServerRegValue;
using pomly_tools::UpdateServerDefinition;
using update::UpdateStatus;
using update_test::Fault;
using update_test::Machine;

// Four files and two registry values, so on an empty machine the update list gets 4 + 2 = 6
// entries. The tests below compare installed content with these bytes and edit single fields, such
// as the signing key, before publishing.
UpdateServerDefinition Release() {
  UpdateServerDefinition d;
  // Each row gives the name on the server, the destination below the install folder, the bytes and
  // the kind. Name and destination differ on purpose: Pomly.exe is fetched under that name but
  // lands as Pomly.
  d.files = {
      {"Pomly.exe", "Pomly", update_test::StandInBytes(), "file"},
      {"readme.txt", "doc/readme.txt", "read me\n", "file"},
      {"JEXEngineServer.exe", "JEXEngineServer", update_test::StandInBytes(), "com"},
      {"PomlyX.dll", "plugins/libPomlyX.so", "not really a library", "activex"},
  };
  // [CURRENTPATH] turns into the install folder with its closing slash, so Program becomes that
  // folder plus Pomly. Count carries the replace word "no", which matters only when the value
  // already exists.
  d.values = {{"HKEY_LOCAL_MACHINE", "Software\\Ondel\\Pomly", "Program", "REG_SZ", "[CURRENTPATH]Pomly", "yes"},
              {"HKEY_LOCAL_MACHINE", "Software\\Ondel\\Pomly", "Count", "REG_DWORD", "12abc", "no"}};
  d.updater = "updater v2";
  d.selfUpdater = "self-updater v2";
  d.uninstaller = "uninstaller v2";
  return d;
}

// Runs the download and key steps of a run up to the update list, as the updater's states do.
void FetchLists(update::JEX_AutoUpdate& steps) {
  // The order is fixed: the version list can only be checked once the key file is in the temporary
  // folder, and the install list is fetched after that check. A failing ASSERT here leaves only
  // this helper, so the calling test carries on.
  ASSERT_EQ(steps.Download("PomlySHA1.txt"), UpdateStatus::Ok);
  ASSERT_EQ(steps.Download("PomlyVersion.xml"), UpdateStatus::Ok);
  ASSERT_EQ(steps.CheckVersionListKey(), UpdateStatus::Ok);
  ASSERT_EQ(steps.Download("PomlyInstall.xml"), UpdateStatus::Ok);
  ASSERT_EQ(steps.CheckKey(update::kInstallList), UpdateStatus::Ok);
}

// Every install phase over the update list, in the updater's order; the first failing status.
UpdateStatus InstallAll(update::JEX_AutoUpdate& steps) {
  // UpdateList() is dereferenced at once, so MakeUpdateList must have run before. Reg entries have
  // no file behind them, which is why the key, delete and copy loops pass over them.
  const update::FileChecker& list = *steps.UpdateList();
  // All keys are checked before the first change on disk, so one bad download ends the install
  // while the old files are still whole.
  for (size_t i = 0; i < list.Count(); ++i) {
    if (list.Entry(i).kind != update::EntryKind::Reg && steps.CheckEntryKey(i) != UpdateStatus::Ok) {
      return UpdateStatus::KeyNotMatch;
    }
  }
  // Unregistering comes before deleting because a com program is started itself to unregister;
  // once its file is gone there is nothing to run. The results of this loop and the next are not
  // looked at.
  for (size_t i = 0; i < list.Count(); ++i) steps.UnregisterOldFiles(i);
  for (size_t i = 0; i < list.Count(); ++i) {
    if (list.Entry(i).kind != update::EntryKind::Reg) steps.DeleteOldFiles(i);
  }
  // Copying is finished for the whole list before any registration, so a program started in the
  // next loop finds the other files of the release in place.
  for (size_t i = 0; i < list.Count(); ++i) {
    if (list.Entry(i).kind != update::EntryKind::Reg && steps.CopyNewFiles(i) != UpdateStatus::Ok) {
      return UpdateStatus::Error;
    }
  }
  // This loop also passes reg entries to RegisterNewFiles, which answers Ok for them; otherwise
  // the install of Release() could not succeed.
  for (size_t i = 0; i < list.Count(); ++i) {
    const UpdateStatus s = steps.RegisterNewFiles(i);
    if (s != UpdateStatus::Ok) return s;
  }
  // Values are written last, when the files that they may name, such as [CURRENTPATH]Pomly, have
  // been copied and registered.
  for (size_t i = 0; i < list.Count(); ++i) {
    if (list.Entry(i).kind != update::EntryKind::Reg) continue;
    const UpdateStatus s = steps.UpdateRegistry(i);
    if (s != UpdateStatus::Ok) return s;
  }
  return UpdateStatus::Ok;
}

// Both callbacks append to one vector, so the texts and counts stay in the order in which they
// arrived and a test can look at the first and the last of them.
struct Observer : update::DownloadObserver {
  std::vector<std::string> progress;
  void DownloadStatus(const std::string& text) override { progress.push_back(text); }
  void DownloadProgress(size_t done, size_t count) override {
    progress.push_back(std::to_string(done) + " / " + std::to_string(count));
  }
};

// Callers may hold a number that has no text of its own: 14 gives the same text as Error instead
// of an empty string.
TEST(StatusText, FixedTextsByCode) {
  EXPECT_EQ(update::StatusText(UpdateStatus::Error), "PomlyUpdate Error");
  EXPECT_EQ(update::StatusText(UpdateStatus::CannotConnect), "Unable to connect to Update Server.");
  EXPECT_EQ(update::StatusText(UpdateStatus::SelfUpdaterNotOnServer), "PomlySelfUpdate.exe is not found on the server");
  EXPECT_EQ(update::StatusText(UpdateStatus::NotAdministrator), "Not an administrative user.");
  EXPECT_EQ(update::StatusText(static_cast<UpdateStatus>(14)), "PomlyUpdate Error");
}

// Walks the version list check through its outcomes by adding one file at a time: no key file,
// then a key file without a list, then both, and last a key file that no longer matches.
TEST(AutoUpdate, KeyFileAndVersionList) {
  Machine m;
  UpdateServerDefinition d = Release();
  ASSERT_TRUE(m.Publish(d));
  auto steps = m.Steps();
  EXPECT_EQ(steps->CheckVersionListKey(), UpdateStatus::CannotOpenFile);
  ASSERT_EQ(steps->Download("PomlySHA1.txt"), UpdateStatus::Ok);
  EXPECT_EQ(steps->CheckVersionListKey(), UpdateStatus::CannotGenerateKey);
  ASSERT_EQ(steps->Download("PomlyVersion.xml"), UpdateStatus::Ok);
  EXPECT_EQ(steps->CheckVersionListKey(), UpdateStatus::Ok);
  EXPECT_EQ(steps->CheckInstallList(), UpdateStatus::FoundNewVersion) << "nothing installed yet";
  EXPECT_EQ(steps->Download("NoSuchFile"), UpdateStatus::NoSession);
  EXPECT_NE(m.Log().find("Can't connect to Update Server."), std::string::npos);

  // Only the key file is fetched again; the version list in the temporary folder is still the one
  // that passed. The mismatch therefore shows that the key file's text is compared whole, without
  // trimming the line break.
  d.keyFileLineBreak = true;
  ASSERT_TRUE(m.Publish(d));
  ASSERT_EQ(steps->Download("PomlySHA1.txt"), UpdateStatus::Ok);
  EXPECT_EQ(steps->CheckVersionListKey(), UpdateStatus::KeyNotMatch) << "a key followed by a line break";

  // The two faults are told apart: a body that breaks off is CannotConnect, while an HTTP error
  // answer is NoSession, the same status that a name unknown to the server gave above.
  m.server->SetFault("PomlyVersion.xml", Fault::Truncate);
  EXPECT_EQ(steps->Download("PomlyVersion.xml"), UpdateStatus::CannotConnect);
  m.server->SetFault("PomlyVersion.xml", Fault::ServerError);
  EXPECT_EQ(steps->Download("PomlyVersion.xml"), UpdateStatus::NoSession);
  EXPECT_NE(m.Log().find("ERROR HTTP code500"), std::string::npos);
}

TEST(AutoUpdate, HelperProgramsAreRefreshedAndTheUpdaterCompared) {
  Machine m;
  ASSERT_TRUE(m.Publish(Release()));
  {
    // This run without administrator rights is also the one that downloads the key file and
    // version list. They stay in the temporary folder after its steps object is gone, and the
    // second object below works from them.
    auto steps = m.Steps(false);
    ASSERT_EQ(steps->Download("PomlySHA1.txt"), UpdateStatus::Ok);
    ASSERT_EQ(steps->Download("PomlyVersion.xml"), UpdateStatus::Ok);
    EXPECT_EQ(steps->RefreshHelperPrograms(), UpdateStatus::NotAdministrator);
  }
  auto steps = m.Steps();
  // The returned status speaks only of the updater. The self-updater and uninstaller have already
  // been written by the same call, as the next two checks show.
  EXPECT_EQ(steps->RefreshHelperPrograms(), UpdateStatus::FoundNewVersion) << "no updater installed";
  EXPECT_EQ(ReadFileBytes(m.install + "PomlySelfUpdater"), "self-updater v2");
  EXPECT_EQ(ReadFileBytes(m.install + "Uninstall Pomly"), "uninstaller v2");
  EXPECT_FALSE(platform::FileExists(m.install + "Uninstall Pomly.desktop")) << "shortcut only in setup mode";

  // The updater: downloaded, checked, staged under its new name with its key checked again.
  ASSERT_EQ(steps->Download("PomlyUpdate.exe"), UpdateStatus::Ok);
  ASSERT_EQ(steps->CheckKey(update::kUpdaterFile), UpdateStatus::Ok);
  ASSERT_TRUE(steps->StageNewUpdater());
  EXPECT_EQ(ReadFileBytes(m.install + "NewPomlyDravel"), "updater v2");
  // Forges the temporary copy after CheckKey has accepted it. Staging has to compute the key again
  // on the copy it made, and must remove the copy staged earlier as well, or a bad updater would
  // wait under the new name.
  pomly_test::WriteFileBytes(m.temp + "PomlyUpdate.exe", "forged");
  EXPECT_FALSE(steps->StageNewUpdater()) << "a copy whose key differs is never handed over";
  EXPECT_FALSE(platform::FileExists(m.install + "NewPomlyDravel"));

  // With the server's bytes installed as PomlyUpdate the comparison turns to UpToDate, so the
  // earlier FoundNewVersion came from the missing file alone.
  pomly_test::WriteFileBytes(m.install + "PomlyUpdate", "updater v2");
  EXPECT_EQ(steps->RefreshHelperPrograms(), UpdateStatus::UpToDate);
  // Each steps object removes what it downloaded itself. This one fetched only PomlyUpdate.exe;
  // PomlySHA1.txt came from the object in the block above.
  steps->DeleteTempFiles();
  EXPECT_FALSE(platform::FileExists(m.temp + "PomlyUpdate.exe")) << "what this run fetched is removed";
  EXPECT_TRUE(platform::FileExists(m.temp + "PomlySHA1.txt")) << "an earlier run's file is not this run's";
}

TEST(AutoUpdate, InstallsFilesRegistrationsAndValues) {
  Machine m;
  ASSERT_TRUE(m.Publish(Release()));
  // Gives Count a value before the install, so that the replace word "no" has something to keep:
  // the list offers "12abc", and 5 must still be there at the end.
  platform::RegSetDword(platform::Hive::LocalMachine, "Software\\Ondel\\Pomly", "Count", 5);
  auto steps = m.Steps();
  FetchLists(*steps);
  ASSERT_EQ(steps->MakeUpdateList(), UpdateStatus::Ok);
  ASSERT_EQ(steps->UpdateList()->Count(), 6u);
  Observer observer;
  ASSERT_TRUE(update::DownloadAllEntries(*steps, observer));
  EXPECT_EQ(observer.progress.front(), "Downloading...");
  EXPECT_EQ(observer.progress.back(), "6 / 6");
  // A file already correct in the temporary folder is not fetched again.
  ASSERT_TRUE(update::DownloadAllEntries(*steps, observer));
  // Two full passes, yet one request: the second pass found the key of the temporary file correct
  // and skipped the download.
  EXPECT_EQ(m.server->Requests("readme.txt"), 1);

  const std::string oldEngine = m.install + "Pomly";
  // The old program is written and opened before the install. Reading it through this handle
  // afterwards works only if the install removes the file and creates a new one; writing into the
  // old file would change what the handle sees.
  pomly_test::WriteFileBytes(oldEngine, "old engine");
  platform::UniqueFile open(platform::FileOpen(oldEngine, platform::OpenMode::Read));
  ASSERT_EQ(InstallAll(*steps), UpdateStatus::Ok) << m.Log();

  // "old engine" is exactly 10 characters, so a full read returns 10.
  char held[10] = {};
  EXPECT_EQ(platform::FileRead(open.Get(), held, sizeof held), 10);
  EXPECT_EQ(std::string(held, 10), "old engine") << "an open old file keeps its content";
  EXPECT_EQ(ReadFileBytes(oldEngine), update_test::StandInBytes());
  EXPECT_EQ(ReadFileBytes(m.install + "doc/readme.txt"), "read me\n");
  struct stat info{};
  ASSERT_EQ(stat(oldEngine.c_str(), &info), 0);
  // 0100 is the owner's execute bit. The check for the text file uses 0111, so it fails if owner,
  // group or others may execute it.
  EXPECT_TRUE(info.st_mode & 0100) << "ELF files are executable";
  ASSERT_EQ(stat((m.install + "doc/readme.txt").c_str(), &info), 0);
  EXPECT_FALSE(info.st_mode & 0111) << "other files are not";

  const std::string com = m.install + "JEXEngineServer";
  const std::string activex = m.install + "plugins/libPomlyX.so";
  EXPECT_EQ(ReadFileBytes(com + ".calls"), "/regserver\n") << "nothing to unregister on a first install";
  EXPECT_EQ(m.Calls(), activex + " /u /s\n" + activex + " /s\n");
  EXPECT_NE(m.Log().find("regsvr32 \"" + activex + "\" /s"), std::string::npos) << "logged as the command text";

  auto program = platform::RegGetValue(platform::Hive::LocalMachine, "Software\\Ondel\\Pomly", "Program");
  ASSERT_TRUE(program);
  EXPECT_EQ(program->text, m.install + "Pomly");
  auto count = platform::RegGetValue(platform::Hive::LocalMachine, "Software\\Ondel\\Pomly", "Count");
  EXPECT_EQ(count->dword, 5u) << "replace \"no\" keeps the value";
  EXPECT_NE(m.Log().find("Found & no replace\n"), std::string::npos);
  platform::RegDeleteKey(platform::Hive::LocalMachine, "Software\\Ondel");
}

TEST(AutoUpdate, RegistryEntries) {
  Machine m;
  UpdateServerDefinition d;
  // Each row tries one rule for types, numbers, hives, placeholders or replace words. The row's
  // position is the index passed to UpdateRegistry below, so a new row belongs at the end.
  d.values = {
      {"HKEY_CURRENT_USER", "Software\\RegTest", "expand", "REG_EXPAND_SZ", "x", "yes"},
      {"HKEY_CURRENT_USER", "Software\\RegTest", "digits", "REG_DWORD", "12abc", "yes"},
      {"HKEY_CURRENT_USER", "Software\\RegTest", "hex", "REG_DWORD", "0x10", "yes"},
      {"HKEY_USERS", "S-1-5-18\\Software", "nohive", "REG_SZ", "x", "yes"},
      {"HKEY_CURRENT_USER", "Software\\RegTest", "version", "REG_SZ", "v[VERSION][VERSION]", "1"},
      {"HKEY_CURRENT_USER", "Software\\RegTest", "kept", "REG_SZ", "new", "Yes"},
  };
  ASSERT_TRUE(m.Publish(d));
  // Only "kept" exists beforehand; the replace word has no effect on the other values, which are
  // new.
  platform::RegSetString(platform::Hive::CurrentUser, "Software\\RegTest", "kept", "old");
  auto steps = m.Steps();
  FetchLists(*steps);
  steps->MakeUpdateList();
  ASSERT_EQ(steps->UpdateList()->Count(), 6u);
  // A type that is not supported is reported as KeyNotMatch, not as Error, and the value is not
  // created.
  EXPECT_EQ(steps->UpdateRegistry(0), UpdateStatus::KeyNotMatch);
  EXPECT_EQ(steps->UpdateRegistry(1), UpdateStatus::Ok);
  EXPECT_EQ(steps->UpdateRegistry(2), UpdateStatus::Ok);
  EXPECT_EQ(steps->UpdateRegistry(3), UpdateStatus::Error) << "no hive for HKEY_USERS here";
  EXPECT_EQ(steps->UpdateRegistry(4), UpdateStatus::Ok);
  // Keeping the old value counts as success, so the status alone does not tell whether something
  // was written.
  EXPECT_EQ(steps->UpdateRegistry(5), UpdateStatus::Ok);
  const auto value = [](const char* name) {
    return platform::RegGetValue(platform::Hive::CurrentUser, "Software\\RegTest", name);
  };
  EXPECT_FALSE(value("expand"));
  // Numbers are read as decimal up to the first character that is no digit: "12abc" gives 12, and
  // "0x10" stops at the x and gives 0.
  EXPECT_EQ(value("digits")->dword, 12u);
  EXPECT_EQ(value("hex")->dword, 0u);
  // Only the first [VERSION] is replaced, so "v[VERSION][VERSION]" keeps its second placeholder as
  // plain text.
  EXPECT_EQ(value("version")->text, "v1.4.1.9[VERSION]");
  EXPECT_EQ(value("kept")->text, "old") << "\"Yes\" is no replace word";
  EXPECT_NE(m.Log().find("Not support this type"), std::string::npos);
  platform::RegDeleteKey(platform::Hive::CurrentUser, "Software\\RegTest");
}

TEST(AutoUpdate, FailedRegistrationsAndCopiesStopTheInstall) {
  Machine m;
  UpdateServerDefinition d;
  // The same bytes register without trouble as JEXEngineServer in the install test; installed
  // under the name "failing" they exit with 3.
  d.files = {{"failing.exe", "failing", update_test::StandInBytes(), "com"}};
  ASSERT_TRUE(m.Publish(d));
  auto steps = m.Steps();
  FetchLists(*steps);
  steps->MakeUpdateList();
  Observer observer;
  ASSERT_TRUE(update::DownloadAllEntries(*steps, observer));
  EXPECT_EQ(InstallAll(*steps), UpdateStatus::RegisterFailed) << "a registration exiting 3 fails";
  EXPECT_NE(m.Log().find("Register com failed : 3."), std::string::npos);

  // Without the downloaded file the copy has no source and must report an error.
  platform::DeleteFile(m.temp + "failing.exe");
  EXPECT_EQ(steps->CopyNewFiles(0), UpdateStatus::Error);
}

TEST(AutoUpdate, DroppedEntriesAreRemovedOnlyInsideTheInstallFolder) {
  Machine m;
  const std::string outside = m.dir.File("outside.txt");
  pomly_test::WriteFileBytes(outside, "keep");
  // The installed list names four entries; the new one keeps only "kept.txt".
  UpdateServerDefinition old;
  // The files on disk get the content "x", not the listed bytes, so removal is shown to go by the
  // entry's name: gone.txt is deleted although its content does not match its list entry.
  old.files = {{"kept.txt", "kept.txt", "k"},
               {"gone.txt", "gone.txt", "g"},
               {"Server.exe", "Server", update_test::StandInBytes(), "com"},
               {"escape", "../outside.txt", "x"}};
  // This list is built directly and not through Publish, so its key constant is set by hand.
  old.keyConstant = update::kBuiltInKeyConstant;
  pomly_test::WriteFileBytes(m.install + "PomlyInstall.xml", pomly_tools::BuildInstallList(old));
  for (const char* name : {"kept.txt", "gone.txt", "Server"}) pomly_test::WriteFileBytes(m.install + name, "x");
  pomly_test::WriteFileBytes(m.install + "Server", update_test::StandInBytes());
  // Server must be executable because it is run with /unregserver before it is deleted.
  chmod((m.install + "Server").c_str(), 0755);

  UpdateServerDefinition fresh;
  fresh.files = {{"kept.txt", "kept.txt", "k"}};
  ASSERT_TRUE(m.Publish(fresh));
  auto steps = m.Steps();
  FetchLists(*steps);
  steps->DeleteUnusedFiles();
  EXPECT_TRUE(platform::FileExists(m.install + "kept.txt"));
  EXPECT_FALSE(platform::FileExists(m.install + "gone.txt"));
  EXPECT_FALSE(platform::FileExists(m.install + "Server"));
  EXPECT_EQ(ReadFileBytes(m.install + "Server.calls"), "/unregserver\n");
  EXPECT_EQ(ReadFileBytes(outside), "keep");
  EXPECT_NE(m.Log().find("Refused list entry \"escape\""), std::string::npos);

  // Without a readable new list nothing is removed.
  platform::DeleteFile(m.temp + "PomlyInstall.xml");
  // With the new list missing, each installed entry would look dropped; the call has to stop
  // instead of emptying the folder.
  steps->DeleteUnusedFiles();
  EXPECT_TRUE(platform::FileExists(m.install + "kept.txt"));
}

TEST(AutoUpdate, HostileListEntriesFailWithoutTouchingOtherFolders) {
  Machine m;
  UpdateServerDefinition d;
  // One name that climbs out of its folder, one absolute destination and one name of 64
  // characters. The first and third are bad as names, the second only as a destination.
  d.files = {{"../../evil", "evil", "e"}, {"ok.txt", "/etc/evil", "e"}, {std::string(64, 'n'), "long", "e"}};
  ASSERT_TRUE(m.Publish(d));
  auto steps = m.Steps();
  FetchLists(*steps);
  steps->MakeUpdateList();
  // Bad entries stay in the update list instead of being left out, so the update as a whole fails
  // on them.
  ASSERT_EQ(steps->UpdateList()->Count(), 3u);
  // Each step is called without regard to the one before, which shows that download, key check and
  // copy each refuse the entry by themselves.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(steps->DownloadEntry(i), UpdateStatus::Error);
    EXPECT_EQ(steps->CheckEntryKey(i), UpdateStatus::CannotGenerateKey);
    EXPECT_EQ(steps->CopyNewFiles(i), UpdateStatus::Error);
  }
  Observer observer;
  EXPECT_FALSE(update::DownloadAllEntries(*steps, observer));
  EXPECT_FALSE(platform::FileExists(m.dir.Path() + "/evil"));
}

TEST(AutoUpdate, SignedKeyFileWhenAPublicKeyIsSet) {
  std::string privateKey;
  std::string publicKey;
  // The pair is made anew on each run, so no private key has to be kept with the tests.
  update::MakeSigningKeyPair(1024, privateKey, publicKey);
  Machine m;
  UpdateServerDefinition d = Release();
  d.signingKey = privateKey;
  ASSERT_TRUE(m.Publish(d));
  auto steps = m.Steps();
  ASSERT_EQ(steps->Download("PomlySHA1.txt"), UpdateStatus::Ok);
  EXPECT_EQ(steps->CheckKeyFileSignature(true), UpdateStatus::Ok) << "no setting: no signature asked for";
  EXPECT_EQ(m.server->Requests("PomlySHA1.txt.sig"), 0);

  ASSERT_TRUE(platform::RegSetString(platform::Hive::LocalMachine, kConfigRegistryKey, "UPDATEPUBKEY", publicKey));
  // True fetches the signature first; false checks with the one already in the temporary folder.
  // The forged file below is therefore held against the genuine signature fetched here.
  EXPECT_EQ(steps->CheckKeyFileSignature(true), UpdateStatus::Ok);
  pomly_test::WriteFileBytes(m.temp + "PomlySHA1.txt", "0000000000000000000000000000000000000000");
  EXPECT_EQ(steps->CheckKeyFileSignature(false), UpdateStatus::KeyNotMatch) << "a forged key file";
  m.server->SetFault("PomlySHA1.txt.sig", Fault::NotFound);
  EXPECT_EQ(steps->CheckKeyFileSignature(true), UpdateStatus::CannotConnect);
  // A public key that cannot be read is an error. It must not be treated like a missing setting,
  // which would switch the signature check off.
  ASSERT_TRUE(platform::RegSetString(platform::Hive::LocalMachine, kConfigRegistryKey, "UPDATEPUBKEY", "garbage"));
  EXPECT_EQ(steps->CheckKeyFileSignature(false), UpdateStatus::Error);
  platform::RegDeleteValue(platform::Hive::LocalMachine, kConfigRegistryKey, "UPDATEPUBKEY");
}

}  // namespace
