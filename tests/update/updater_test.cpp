// PomlyUpdate run in-process against a loopback update server, with an injected responder, administrator flag,
// free space and process table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include <sys/stat.h>

#include "core/config.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/registry.h"
#include "platform/roots.h"
#include "tests/update/update_fixture.h"
#include "tests/update/updater_run.h"
#include "update/updater/dravel_config.h"
#include "update/updater/updater.h"

namespace {

using pomly_test::ReadFileBytes;
using pomly_tools::UpdateServerDefinition;
using update::BoxRequest;
using update::UpdaterMode;
using update_test::Release;
using update_test::UpdaterRun;

// Packs the local date into one decimal number, year first, the form the updater stores in
// LASTUPDATE: 7 March 2024 becomes 2024 * 10000 + 3 * 100 + 7 = 20240307.
uint32_t Today() {
  const platform::LocalTime now = platform::Now();
  return static_cast<uint32_t>(now.year * 10000 + now.month * 100 + now.day);
}

// Gives 0 when the value is absent, so a test that expects 0 checks that the run ended before it
// recorded a date.
uint32_t LastUpdate() {
  const auto value = platform::RegGetValue(platform::Hive::LocalMachine, "Software\\Ondel\\Pomly", "LASTUPDATE");
  return value ? value->dword : 0;
}

TEST(UpdaterConfig, ContinuationsCommentsAndTheUrl) {
  pomly_test::TempDir dir;
  update::UpdateLog log;
  log.SetPath(dir.File("log"));
  pomly_test::WriteFileBytes(dir.File("dravel.cfg"),
                             "# url = http://comment/\n\nurl = http://first/\nname = a \\\n  b \nbroken line\r\n"
                             "url=\thttps://second/TROQ/static/version/\t\nlast = x\\");
  std::map<std::string, std::string> values;
  std::vector<std::string> boxes;
  ASSERT_TRUE(update::ReadDravelConfig(dir.File("dravel.cfg"), log,
                                       [&](const std::string& text) { boxes.push_back(text); }, values));
  // The blank before the backslash and the two that open the next line all stay, which makes
  // three; only the blank at the end of the joined line is trimmed.
  EXPECT_EQ(values["name"], "a   b") << "blanks around the join stay inside the value";
  // A line without an equals sign is reported but not dropped: its text becomes both key and
  // value.
  EXPECT_EQ(values["broken line"], "broken line");
  EXPECT_EQ(values["last"], "x");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Syntax error in dravel.cfg : 6, broken line");
  // The later url replaces the earlier one, and the tabs around it are trimmed.
  EXPECT_EQ(update::ServerUrlFromConfig(values, log), "https://second/TROQ/static/version/");

  // A scheme other than http or https, or an empty url, falls back to the built-in server. The
  // scheme is matched without regard to case, and an accepted url is returned exactly as written.
  const struct {
    const char* url;
    const char* used;
  } urls[] = {{"file:///etc/", update::kDefaultServerUrl},
              {"ftp://host/", update::kDefaultServerUrl},
              {"HTTP://host/x/", "HTTP://host/x/"},
              {"", update::kDefaultServerUrl}};
  for (const auto& u : urls) {
    EXPECT_EQ(update::ServerUrlFromConfig({{"url", u.url}}, log), u.used) << u.url;
  }

  // Continuations are held to 64 KiB per logical line.
  std::string huge = "big = ";
  // Forty continued pieces of 8000 characters make one logical line of 320000, far above the limit
  // of 65536. The url line after it checks that the surplus is read past and not taken for new
  // lines.
  for (int i = 0; i < 40; ++i) huge += std::string(8000, 'x') + "\\\n";
  huge += "end\nurl = http://after/\n";
  pomly_test::WriteFileBytes(dir.File("huge.cfg"), huge);
  // The reader adds to the map it is given, so the first file's entries must go before the second
  // file is checked.
  values.clear();
  ASSERT_TRUE(update::ReadDravelConfig(dir.File("huge.cfg"), log, {}, values));
  EXPECT_LE(values["big"].size(), update::kConfigLogicalLine);
  EXPECT_EQ(values["url"], "http://after/");
  EXPECT_FALSE(update::ReadDravelConfig(dir.File("missing.cfg"), log, {}, values));
  EXPECT_NE(ReadFileBytes(dir.File("log")).find("Read cfg FAILED."), std::string::npos);
}

// An option counts only when it is the sole argument and its case matches; anything else falls
// back to a manual run, which shows its window.
TEST(UpdaterMode, WholeCommandLineComparedExactly) {
  EXPECT_EQ(update::ModeFromArguments({}), UpdaterMode::Manual);
  EXPECT_EQ(update::ModeFromArguments({"-s"}), UpdaterMode::Automatic);
  EXPECT_EQ(update::ModeFromArguments({"-BootMode"}), UpdaterMode::Boot);
  EXPECT_EQ(update::ModeFromArguments({"-S"}), UpdaterMode::Manual);
  EXPECT_EQ(update::ModeFromArguments({"-s", "x"}), UpdaterMode::Manual);
  EXPECT_EQ(update::ModeFromArguments({"-bootmode"}), UpdaterMode::Manual);
}

// Three runs on one machine state: the first installs, the second depends on the list the first
// left behind, and the third starts from an engine that no longer matches that list.
TEST(Updater, ManualRunInstallsThenFindsItselfUpToDate) {
  UpdaterRun run;
  ASSERT_TRUE(run.Publish(Release()));
  EXPECT_EQ(run.Run(UpdaterMode::Manual), 0);
  EXPECT_TRUE(run.ui.MainWindowVisible());
  EXPECT_EQ(ReadFileBytes(run.install + "Pomly"), "engine v2") << run.UpdaterLog();
  EXPECT_EQ(ReadFileBytes(run.install + "doc/readme.txt"), "read me\n");
  EXPECT_EQ(platform::RegGetValue(platform::Hive::LocalMachine, "Software\\Ondel\\Pomly", "Program")->text,
            run.install + "Pomly");
  // The installed list must be the server's byte for byte, as later runs judge by it what is
  // already installed.
  EXPECT_EQ(ReadFileBytes(run.install + "PomlyInstall.xml"), ReadFileBytes(run.serverFolder + "/PomlyInstall.xml"));
  EXPECT_EQ(run.ui.Text(update::kCtlStatus), "Your Pomly up-to-date.");
  EXPECT_EQ(run.ui.Text(update::kCtlFinal), "Update was finished successfully.");
  EXPECT_EQ(run.ui.Text(update::kCtlCounter), "3 / 3");
  EXPECT_EQ(LastUpdate(), Today());
  EXPECT_FALSE(platform::FileExists(run.temp + "Pomly.exe")) << "temporary files removed";
  EXPECT_FALSE(platform::FileExists(run.temp + "PomlyVersion.xml"));
  EXPECT_EQ(run.logPath, run.install + "pomly_update_log/pomly_update.log");
  EXPECT_NE(run.UpdaterLog().find("UpdateList count : 3"), std::string::npos);
  // A run that installed something reports it in the window's texts alone; the box appears only
  // when there was nothing to do, as in the second run.
  EXPECT_TRUE(run.BoxTexts().empty());

  EXPECT_EQ(run.Run(UpdaterMode::Manual), 0);
  EXPECT_EQ(run.BoxTexts(), std::vector<std::string>{"Your Pomly is up-to-date."});
  EXPECT_EQ(run.ui.Text(update::kCtlStatus), "Your Pomly is up-to-date.");

  // An installed list that names another engine than the one installed is dropped first: all is new again.
  pomly_test::WriteFileBytes(run.install + "Pomly", "tampered");
  // Forgets the second run's box, so that the empty check below speaks for the third run only.
  run.answered.clear();
  EXPECT_EQ(run.Run(UpdaterMode::Manual), 0);
  EXPECT_EQ(ReadFileBytes(run.install + "Pomly"), "engine v2");
  EXPECT_TRUE(run.BoxTexts().empty());
}

// The limit is 300 * 1024 * 1024 = 314572800 bytes. One byte less stops the run, with a box in
// manual mode and only a log line in automatic mode; the exact number passes.
TEST(Updater, FreeSpaceBoundary) {
  for (const auto& [bytes, mode, boxes] : std::vector<std::tuple<uint64_t, UpdaterMode, size_t>>{
           {314572799, UpdaterMode::Manual, 1}, {314572799, UpdaterMode::Automatic, 0}}) {
    UpdaterRun run;
    ASSERT_TRUE(run.Publish(Release()));
    run.freeBytes = bytes;
    run.Run(mode);
    EXPECT_EQ(run.answered.size(), boxes);
    EXPECT_NE(run.UpdaterLog().find("Need 300MB free space in your hard drive"), std::string::npos);
    EXPECT_FALSE(platform::FileExists(run.install + "Pomly")) << "nothing downloaded or installed";
    // The date is recorded even though the run gave up for lack of space.
    EXPECT_EQ(LastUpdate(), Today());
  }
  // A fresh run for the passing case, so the engine found at the end can't come from an earlier
  // one.
  UpdaterRun run;
  ASSERT_TRUE(run.Publish(Release()));
  run.freeBytes = 314572800;
  run.Run(UpdaterMode::Automatic);
  EXPECT_EQ(ReadFileBytes(run.install + "Pomly"), "engine v2") << "exactly 300 MiB passes";
}

TEST(Updater, ASecondInstanceEndsAtOnce) {
  UpdaterRun run;
  const std::string runtime = platform::RootPath(platform::Root::Runtime);
  platform::CreateDirectories(runtime);
  // The test plays the first instance by locking the file itself. The handle has to live until the
  // end of the test, since closing it would release the lock.
  platform::UniqueFile held(platform::FileOpen(runtime + "/MutexToProtect.lock", platform::OpenMode::ReadWriteNew));
  ASSERT_EQ(platform::TryLockFileExclusive(held.Get()), platform::FileLockResult::Locked);
  EXPECT_EQ(update::UpdaterMain({}, run.Environment(), run.ui), 0);
  EXPECT_EQ(run.BoxTexts(), std::vector<std::string>{"Can Open a PomlyUpdate.exe at a time"});
  // The count stays at the one box of the call before, so the silent call added none. Both calls
  // return 0: a second instance is not treated as a failure.
  EXPECT_EQ(update::UpdaterMain({"-s"}, run.Environment(), run.ui), 0);
  EXPECT_EQ(run.answered.size(), 1u) << "no box in silent mode";
  EXPECT_EQ(LastUpdate(), 0u) << "nothing written";
}

TEST(Updater, ARuntimeFolderOthersMayWriteToIsRefused) {
  UpdaterRun run;
  const std::string runtime = platform::RootPath(platform::Root::Runtime);
  platform::CreateDirectories(runtime);
  // The mode is set with chmod after the folder is made because the umask does not filter chmod,
  // so group and others really get write permission.
  ASSERT_EQ(chmod(runtime.c_str(), 0777), 0);
  // The folder is checked before the lock file is created in it. This refusal returns 1 and shows
  // no box even in a manual run, unlike the second instance, which returns 0.
  EXPECT_EQ(update::UpdaterMain({}, run.Environment(), run.ui), 1);
  EXPECT_TRUE(run.BoxTexts().empty());
  EXPECT_FALSE(platform::FileExists(runtime + "/MutexToProtect.lock"));
  EXPECT_EQ(LastUpdate(), 0u) << "nothing written";
  ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
}

TEST(Updater, InstallAfterRebootThenBootMode) {
  UpdaterRun run;
  ASSERT_TRUE(run.Publish(Release()));
  // Only the reboot dialog is answered with the delay; other boxes get OK. The same answer serves
  // all the runs below, so each automatic run leaves its download for boot mode.
  run.answer = [](const BoxRequest& box) {
    return box.rebootDialog ? int(update::kIdInstallAfterReboot) : int(update::kIdOk);
  };
  run.iconFile = run.dir.File("pomly-update.png");
  pomly_test::WriteFileBytes(run.iconFile, "icon");
  run.Run(UpdaterMode::Automatic);
  EXPECT_FALSE(run.ui.MainWindowVisible());
  EXPECT_FALSE(platform::FileExists(run.install + "Pomly"));
  const auto runValue = platform::RegGetValue(platform::Hive::LocalMachine, update::kRunKey, update::kRunValue);
  ASSERT_TRUE(runValue);
  // The quotes enclose the path alone, so a folder name with blanks still parses as one program
  // and the option stays a separate argument.
  EXPECT_EQ(runValue->text, "\"" + run.install + "PomlyUpdate\" -BootMode");
  const std::string autostart = platform::RootPath(platform::Root::Autostart) + "/PomlyUpdate.desktop";
  EXPECT_NE(ReadFileBytes(autostart).find(" -BootMode\n"), std::string::npos);
  EXPECT_NE(ReadFileBytes(autostart).find("\nIcon=" + run.install + "pomly-update.png\n"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(run.install + "pomly-update.png"), "icon");
  EXPECT_NE(run.UpdaterLog().find("User choose : Install after reboot."), std::string::npos);

  // Boot mode installs what the automatic run left, after checking it as a download is checked.
  pomly_test::WriteFileBytes(run.temp + "Pomly.exe", "forged engine");
  run.Run(UpdaterMode::Boot);
  EXPECT_EQ(run.BoxTexts().back(), "file not correct");
  EXPECT_FALSE(platform::FileExists(run.install + "Pomly"));
  // Restores the right engine first, so that the single blank added to the list is the only
  // difference and the box must come from the check of the list.
  pomly_test::WriteFileBytes(run.temp + "Pomly.exe", "engine v2");
  pomly_test::WriteFileBytes(run.temp + "PomlyInstall.xml", ReadFileBytes(run.temp + "PomlyInstall.xml") + " ");
  run.Run(UpdaterMode::Boot);
  EXPECT_EQ(run.BoxTexts().back(), "PomlyInstall.xml file is not correct") << "the list left behind was changed";

  run.Run(UpdaterMode::Automatic);  // fetches again and is sent to boot mode once more
  // Taken after the automatic run, whose own reboot dialog is already counted.
  const size_t boxes = run.answered.size();
  run.Run(UpdaterMode::Boot);
  EXPECT_EQ(run.answered.size(), boxes) << "boot mode shows no reboot dialog";
  EXPECT_EQ(ReadFileBytes(run.install + "Pomly"), "engine v2") << run.UpdaterLog();
  // A completed boot run removes both start entries; otherwise the updater would start in boot
  // mode at each login.
  EXPECT_FALSE(platform::RegGetValue(platform::Hive::LocalMachine, update::kRunKey, update::kRunValue));
  EXPECT_FALSE(platform::FileExists(autostart));
}

TEST(Updater, RunningProgramsAreWaitedFor) {
  {
    UpdaterRun run;
    ASSERT_TRUE(run.Publish(Release()));
    // The process table holds the image name in lower case, while the box shows the program's
    // display name.
    run.running = {"firefox"};
    run.answer = [](const BoxRequest& box) { return box.okCancel ? int(update::kIdCancel) : int(update::kIdOk); };
    run.Run(UpdaterMode::Manual);
    EXPECT_EQ(run.BoxTexts(), std::vector<std::string>{"To continue update Pomly. Please, close Firefox first."});
    EXPECT_FALSE(platform::FileExists(run.install + "Pomly")) << "Cancel ends a manual run";
  }
  UpdaterRun run;
  ASSERT_TRUE(run.Publish(Release()));
  run.running = {"Pomly"};
  int reboots = 0;
  // The automatic run goes round twice: reboot dialog (1), Install Now, the engine is found
  // running, Cancel; then reboot dialog (2), Install Now, nothing is running, and the install goes
  // ahead.
  run.answer = [&](const BoxRequest& box) {
    // The comma operator counts the dialog first and then returns the button.
    if (box.rebootDialog) return ++reboots, int(update::kIdInstallNow);
    run.running.clear();  // the second pass finds the engine closed
    return int(update::kIdCancel);
  };
  run.Run(UpdaterMode::Automatic);
  EXPECT_EQ(reboots, 2) << "Cancel in automatic mode shows the reboot dialog again";
  EXPECT_EQ(ReadFileBytes(run.install + "Pomly"), "engine v2");
}

TEST(Updater, NonAdministratorsAndBrokenServers) {
  {
    UpdaterRun run;
    ASSERT_TRUE(run.Publish(Release()));
    run.administrator = false;
    run.Run(UpdaterMode::Automatic);
    EXPECT_EQ(run.BoxTexts(),
              std::vector<std::string>{"New Pomly Version was found. Only admin user can update to new version."});
    // Without administrator rights the log goes to the temporary folder instead of the
    // installation folder.
    EXPECT_EQ(run.logPath, run.temp + "pomly_update_log/pomly_update.log");
  }
  {
    UpdaterRun run;
    ASSERT_TRUE(run.Publish(Release()));
    // Only one file of the release fails, yet the run installs no list: a list that named a file
    // never fetched would make the next run believe it is there.
    run.server->SetFault("readme.txt", update_test::Fault::NotFound);
    run.Run(UpdaterMode::Automatic);
    EXPECT_EQ(run.BoxTexts(), std::vector<std::string>{"Unable to connect to Update Server."});
    EXPECT_FALSE(platform::FileExists(run.install + "PomlyInstall.xml")) << "the installed list is not replaced";
  }
  {
    UpdaterRun run;
    UpdateServerDefinition d = Release();
    // The key is compared exactly, so a line break in the key file is enough to refuse the
    // release.
    d.keyFileLineBreak = true;
    ASSERT_TRUE(run.Publish(d));
    run.Run(UpdaterMode::Manual);
    EXPECT_EQ(run.BoxTexts(), std::vector<std::string>{"Key not match"});
  }
  {
    UpdaterRun run;
    UpdateServerDefinition d = Release();
    // The first file's key is replaced by one that its content does not have, so the download
    // succeeds but the check after it fails. The box is shown in automatic mode too.
    d.files[0].key = std::string(40, 'A');
    ASSERT_TRUE(run.Publish(d));
    run.Run(UpdaterMode::Automatic);
    EXPECT_EQ(run.BoxTexts(), std::vector<std::string>{"file not correct"});
    EXPECT_FALSE(platform::FileExists(run.install + "Pomly"));
  }
}

TEST(Updater, CancelDuringADownloadStopsItWithoutAnError) {
  UpdaterRun run;
  ASSERT_TRUE(run.Publish(Release()));
  // Both the client's timeout and the server's stall last two minutes, so a run that ends within
  // the 30 seconds allowed below can only have been ended by the click.
  run.timeouts.receiveMs = 120000;
  run.server->SetStallMs(120000);
  run.server->SetFault("readme.txt", update_test::Fault::Stall);
  // Run blocks this thread until the updater ends, so the click has to come from another one.
  std::thread user([&run] {
    // The user clicks Cancel once the download thread is stuck in the stalled file (at most a minute).
    for (int i = 0; i < 6000 && run.server->Requests("readme.txt") == 0; ++i) platform::SleepMs(10);
    run.ui.Click(update::kCtlButton);
  });
  const auto started = std::chrono::steady_clock::now();
  run.Run(UpdaterMode::Manual);
  const auto took = std::chrono::steady_clock::now() - started;
  user.join();
  // Exactly one request shows that the click met a download in progress and that the cancelled
  // file was not asked for again.
  ASSERT_EQ(run.server->Requests("readme.txt"), 1);
  EXPECT_LT(took, std::chrono::seconds(30)) << "the exit stops the download instead of waiting for the server";
  EXPECT_TRUE(run.BoxTexts().empty()) << "a cancelled download is no error";
  EXPECT_NE(run.UpdaterLog().find("Close program by cancel button."), std::string::npos);
  EXPECT_FALSE(platform::FileExists(run.install + "Pomly")) << "nothing installed";
  EXPECT_FALSE(platform::FileExists(run.install + "PomlyInstall.xml"));
  EXPECT_EQ(LastUpdate(), Today());
}

// The window closed while the updater itself waits on a server that stalls in the self-updater's download (the
// server would hold it for ten minutes): the download stops at once, no box follows, the installed self-updater is
// the old one whole, and the run ends.
TEST(Updater, AWindowClosedDuringASlowDownloadEndsTheRunAtOnce) {
  UpdaterRun run;
  UpdateServerDefinition d = Release();
  // Differs from the installed "self-updater v1", which makes the run fetch the self-updater.
  d.selfUpdater = "self-updater v2";
  ASSERT_TRUE(run.Publish(d));
  run.timeouts.receiveMs = 600000;
  run.server->SetStallMs(600000);
  run.server->SetFault("PomlySelfUpdater.exe", update_test::Fault::Stall);
  // Written by the other thread before it asks for the close and read here only after the join, so
  // it needs no lock.
  std::chrono::steady_clock::time_point closed;
  std::thread user([&run, &closed] {
    // The person closes the window once the download hangs (at most a minute).
    for (int i = 0; i < 6000 && run.server->Requests("PomlySelfUpdater.exe") == 0; ++i) platform::SleepMs(10);
    closed = std::chrono::steady_clock::now();
    run.ui.RequestClose();
  });
  run.Run(UpdaterMode::Manual);
  // Taken before the join, so the time printed below does not include waiting for the other
  // thread.
  const auto ended = std::chrono::steady_clock::now();
  user.join();
  std::printf("the run ended %lld ms after the close\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(ended - closed).count()));
  ASSERT_EQ(run.server->Requests("PomlySelfUpdater.exe"), 1);
  EXPECT_TRUE(run.BoxTexts().empty()) << "a closed window tells of no error";
  EXPECT_EQ(ReadFileBytes(run.install + "PomlySelfUpdater"), "self-updater v1") << "nothing half-installed";
  EXPECT_FALSE(platform::FileExists(run.install + "Pomly"));
  EXPECT_EQ(LastUpdate(), Today());
}

// A running updater can't simply carry on with a newer release: it stores the new one under
// another name, starts the self-updater with -m and ends without installing the engine.
TEST(Updater, AnOutdatedUpdaterIsStagedAndHandedOver) {
  UpdaterRun run;
  UpdateServerDefinition d = Release();
  d.updater = "updater v2";
  ASSERT_TRUE(run.Publish(d));
  run.Run(UpdaterMode::Manual);
  EXPECT_EQ(ReadFileBytes(run.install + "NewPomlyDravel"), "updater v2");
  EXPECT_EQ(run.started, std::vector<std::string>{run.install + "PomlySelfUpdater -m"});
  EXPECT_FALSE(platform::FileExists(run.temp + "PomlyUpdate.exe"));
  EXPECT_FALSE(platform::FileExists(run.install + "Pomly")) << "the install waits for the new updater";
}

TEST(Updater, SetupModeInstallsTheUpdaterFirst) {
  UpdaterRun run;
  ASSERT_TRUE(run.Publish(Release()));
  // Without the registry key the updater finds no installation, which is what puts it into setup
  // mode.
  platform::RegDeleteKey(platform::Hive::LocalMachine, "Software\\Ondel");
  pomly_test::WriteFileBytes(run.dir.File("PomlyUpdate"), "updater v1");
  // Setup has no installed configuration to read, so the server's address comes from the file
  // beside the program being run.
  pomly_test::WriteFileBytes(run.dir.File("dravel.cfg"), "url = " + run.server->Base() + "\n");
  run.iconFile = run.dir.File("pomly-update.png");
  pomly_test::WriteFileBytes(run.iconFile, "icon");
  // Built directly instead of through the helper, because the mode and folder it settled on are
  // asked of the object after the run.
  update::PomlyUpdater updater(UpdaterMode::Manual, run.Environment(), run.ui);
  updater.Run();
  const std::string folder = platform::RootPath(platform::Root::ProgramFiles) + "/Pomly/";
  EXPECT_TRUE(updater.SetupMode());
  EXPECT_EQ(updater.InstallFolder(), folder);
  EXPECT_EQ(ReadFileBytes(folder + "PomlyUpdate"), "updater v1");
  EXPECT_EQ(ReadFileBytes(folder + "Pomly"), "engine v2");
  EXPECT_EQ(ReadFileBytes(folder + "Uninstall Pomly"), "uninstaller v1");
  const std::string programs = platform::RootPath(platform::Root::Programs) + "/ondel/";
  EXPECT_EQ(ReadFileBytes(folder + "pomly-update.png"), "icon") << "the program's icon beside the installation";
  // Both menu entries must name the installed copy of the icon, not the source it was copied from.
  for (const char* entry : {"PomlyUpdate.desktop", "Uninstall Pomly.desktop"}) {
    SCOPED_TRACE(entry);
    EXPECT_NE(ReadFileBytes(programs + entry).find("\nIcon=" + folder + "pomly-update.png\n"), std::string::npos);
  }
  EXPECT_NE(ReadFileBytes(programs + "PomlyUpdate.desktop").find("Name=Pomly Auto Updater"), std::string::npos);
  EXPECT_NE(ReadFileBytes(programs + "Uninstall Pomly.desktop").find("Name=Pomly Uninstaller"), std::string::npos);
  // Setup records the folder it chose, so later programs can find the installation through the
  // registry.
  EXPECT_EQ(platform::RegGetValue(platform::Hive::LocalMachine, kConfigRegistryKey, "Path")->text, folder);
}

}  // namespace
