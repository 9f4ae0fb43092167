// The installation programs as real processes under this test's machine root: setup and install, an update that
// drops, changes and keeps entries, the updater replacing itself through the self-updater, boot mode, a hostile
// server, and the uninstall.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/config.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "platform/registry.h"
#include "platform/roots.h"
#include "tests/update/update_fixture.h"
#include "update/common/process_check.h"

namespace {

using pomly_test::ReadFileBytes;
using pomly_tools::UpdateServerDefinition;
constexpr auto kLm = platform::Hive::LocalMachine;

std::string Program(const char* path) { return ReadFileBytes(path); }

// Runs a program to its end (at most ten minutes: a loaded machine is slow); its exit code, -1 when it did not start
// or end.
int RunToEnd(const std::string& program, const std::vector<std::string>& arguments) {
  platform::ProcessId pid = 0;
  if (!platform::SpawnProcess(program, arguments, &pid)) return -1;
  int code = -1;
  if (platform::WaitProcess(pid, 600000, &code) != platform::WaitResult::Exited) {
    platform::KillProcess(pid);
    platform::WaitProcess(pid, 5000, &code);
    return -1;
  }
  return code;
}

// Waits (at most ten minutes) until none of the images runs on this machine, seen twice 200 ms apart: a program
// that starts the next one before it ends hands over without a gap, and the second look covers a scan that read
// the process list while the hand-over happened. Programs of other tests run on other machines.
bool WaitUntilSettled(const std::vector<std::string>& images) {
  int quiet = 0;
  for (int i = 0; i < 3000 && quiet < 2; ++i) {
    bool running = false;
    for (const std::string& image : images) {
      running = running || update::IsProcessRunning(image, update::ImageMatch::Exact);
    }
    quiet = running ? 0 : quiet + 1;
    if (quiet < 2) platform::SleepMs(200);
  }
  return quiet >= 2;
}

bool Executable(const std::string& path) {
  struct stat info{};
  return stat(path.c_str(), &info) == 0 && (info.st_mode & 0100) != 0;
}

UpdateServerDefinition Release(const std::string& readme) {
  UpdateServerDefinition d;
  d.files = {{"Pomly.exe", "Pomly", update_test::StandInBytes()},
             {"pomly-regsvr", "pomly-regsvr", update_test::StandInBytes()},
             {"JEXEngineServer.exe", "JEXEngineServer", update_test::StandInBytes(), "com"},
             {"PomlyX.dll", "plugins/libPomlyX.so", "control", "activex"},
             {"readme.txt", "doc/readme.txt", readme},
             {"old.txt", "old.txt", "dropped later"}};
  d.values = {{"HKEY_LOCAL_MACHINE", "Software\\Ondel\\Pomly", "Engine", "REG_SZ", "[CURRENTPATH]Pomly", "yes"},
              {"HKEY_LOCAL_MACHINE", "Software\\Vendor\\Shared", "Pomly", "REG_DWORD", "7", "yes"}};
  d.updater = Program(POMLY_UPDATER_PROGRAM);
  d.selfUpdater = Program(POMLY_SELF_UPDATER_PROGRAM);
  d.uninstaller = Program(POMLY_UNINSTALLER_PROGRAM);
  return d;
}

TEST(EndToEnd, InstallUpdateReplaceBootAndUninstall) {
  update_test::Machine m;
  const std::string folder = platform::RootPath(platform::Root::ProgramFiles) + "/Pomly/";
  const std::string start = m.dir.Path() + "/download/";
  platform::CreateDirectories(start);
  // One release, changed in place from step to step: its programs are the sanitizer builds, tens of megabytes
  // each, and every copy or read of them costs seconds of a loaded machine.
  UpdateServerDefinition release = Release("first");
  ASSERT_TRUE(m.Publish(release));
  // The user starts the updater from where it was downloaded, beside its settings.
  pomly_test::WriteFileBytes(start + "PomlyUpdate", release.updater);
  chmod((start + "PomlyUpdate").c_str(), 0755);
  pomly_test::WriteFileBytes(start + "dravel.cfg", "url = " + m.server->Base() + "\n");
  const std::string before = platform::CurrentDirectory();
  ASSERT_TRUE(platform::SetCurrentDirectory(start));

  // Setup and install.
  EXPECT_EQ(RunToEnd(start + "PomlyUpdate", {"-s"}), 0);
  const std::string log = ReadFileBytes(folder + "pomly_update_log/pomly_update.log");
  EXPECT_TRUE(ReadFileBytes(folder + "Pomly") == update_test::StandInBytes()) << log;
  EXPECT_TRUE(Executable(folder + "Pomly"));
  EXPECT_TRUE(Executable(folder + "PomlyUpdate"));
  EXPECT_TRUE(Executable(folder + "Uninstall Pomly"));
  EXPECT_FALSE(Executable(folder + "doc/readme.txt"));
  EXPECT_EQ(ReadFileBytes(folder + "doc/readme.txt"), "first");
  const auto text = [](const std::string& key, const char* name) {
    const auto value = platform::RegGetValue(kLm, key, name);
    return value ? value->text : std::string("(none)");
  };
  const auto number = [](const std::string& key, const char* name) {
    const auto value = platform::RegGetValue(kLm, key, name);
    return value ? value->dword : 0u;
  };
  EXPECT_EQ(text(kConfigRegistryKey, "Path"), folder);
  EXPECT_EQ(text(kConfigRegistryKey, "Engine"), folder + "Pomly") << log;
  EXPECT_EQ(number("Software\\Vendor\\Shared", "Pomly"), 7u);
  EXPECT_NE(number(kConfigRegistryKey, "LASTUPDATE"), 0u);
  EXPECT_EQ(ReadFileBytes(folder + "JEXEngineServer.calls"), "/regserver\n");
  EXPECT_EQ(ReadFileBytes(folder + "pomly-regsvr.calls"), folder + "plugins/libPomlyX.so /s\n")
      << "the registration program is the installed one";
  const std::string temp = platform::RootPath(platform::Root::CommonAppData) + "/QEL_JEX/";
  const std::string programs = platform::RootPath(platform::Root::Programs) + "/ondel/";
  EXPECT_TRUE(platform::FileExists(programs + "PomlyUpdate.desktop"));

  // An update from the installed updater: readme changes, old.txt is dropped, the rest is kept.
  platform::RegSetDword(kLm, "Software\\Vendor\\Shared", "Other", 1);
  release.files[4].bytes = "second";
  release.files.pop_back();
  ASSERT_TRUE(m.Publish(release));
  platform::UniqueFile open(platform::FileOpen(folder + "doc/readme.txt", platform::OpenMode::Read));
  EXPECT_EQ(RunToEnd(folder + "PomlyUpdate", {"-s"}), 0);
  char held[5] = {};
  EXPECT_EQ(platform::FileRead(open.Get(), held, 5), 5);
  EXPECT_EQ(std::string(held, 5), "first") << "an open old file keeps its content";
  EXPECT_EQ(ReadFileBytes(folder + "doc/readme.txt"), "second");
  EXPECT_FALSE(platform::FileExists(folder + "old.txt"));
  EXPECT_EQ(ReadFileBytes(folder + "pomly-regsvr.calls"), folder + "plugins/libPomlyX.so /s\n")
      << "a kept entry is not registered again";

  // A new updater: staged, handed to the self-updater, which swaps it in and starts it again.
  release.updater += std::string("\0trailing bytes of a newer build", 32);
  ASSERT_TRUE(m.Publish(release));
  EXPECT_EQ(RunToEnd(folder + "PomlyUpdate", {"-s"}), 0);
  // The updater started the self-updater before it ended; the self-updater starts the new updater before it ends.
  ASSERT_TRUE(WaitUntilSettled({"PomlySelfUpdater", "PomlyUpdate"}));
  EXPECT_TRUE(ReadFileBytes(folder + "PomlyUpdate") == release.updater);
  EXPECT_FALSE(platform::FileExists(folder + "NewPomlyDravel"));

  // Boot mode installs what the temporary folder holds, checked; here it is current, so it only tidies up.
  const std::string updateTemp = temp + [] {
    std::string user;
    platform::UserName(user);
    return user;
  }() + "/update_temp/";
  for (const char* name : {"PomlySHA1.txt", "PomlyVersion.xml", "PomlyInstall.xml"}) {
    pomly_test::WriteFileBytes(updateTemp + name, ReadFileBytes(m.serverFolder + "/" + name));
  }
  platform::RegSetString(kLm, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "PomlyUpdate", "x");
  EXPECT_EQ(RunToEnd(folder + "PomlyUpdate", {"-BootMode"}), 0);
  EXPECT_FALSE(platform::RegGetValue(kLm, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "PomlyUpdate"));
  EXPECT_FALSE(platform::FileExists(updateTemp + "PomlyInstall.xml"));

  // A hostile server: an entry that leaves the install folder refuses the update; nothing is written outside.
  release.files.push_back({"escape.txt", "../../escape.txt", "x"});
  ASSERT_TRUE(m.Publish(release));
  release.files.pop_back();
  EXPECT_EQ(RunToEnd(folder + "PomlyUpdate", {"-s"}), 0);
  EXPECT_FALSE(platform::FileExists(folder + "../../escape.txt"));
  const std::string hostileLog = ReadFileBytes(folder + "pomly_update_log/pomly_update.log");
  EXPECT_NE(hostileLog.find("Refused list entry \"escape.txt\""), std::string::npos) << hostileLog;

  // A server that cuts a listed file short, or stops sending it: the run ends without a hang and what is installed
  // stays, the installed list included.
  release.files[4].bytes = "third";
  ASSERT_TRUE(m.Publish(release));
  const std::string installedList = ReadFileBytes(folder + "PomlyInstall.xml");
  m.server->SetStallMs(1500);
  for (const update_test::Fault fault : {update_test::Fault::Truncate, update_test::Fault::Stall}) {
    m.server->SetFault("readme.txt", fault);
    EXPECT_EQ(RunToEnd(folder + "PomlyUpdate", {"-s"}), 0);
    EXPECT_EQ(ReadFileBytes(folder + "doc/readme.txt"), "second");
    EXPECT_TRUE(ReadFileBytes(folder + "PomlyInstall.xml") == installedList);
  }
  m.server->SetFault("readme.txt", update_test::Fault::None);

  // Uninstall: listed files and values go; an unlisted file and a sibling value stay; shortcuts go.
  pomly_test::WriteFileBytes(folder + "mine.txt", "unlisted");
  EXPECT_EQ(RunToEnd(folder + "Uninstall Pomly", {}), 0);
  EXPECT_FALSE(platform::FileExists(folder + "Pomly"));
  EXPECT_FALSE(platform::FileExists(folder + "doc/readme.txt"));
  EXPECT_FALSE(platform::FileExists(folder + "PomlyInstall.xml"));
  EXPECT_TRUE(platform::FileExists(folder + "mine.txt"));
  EXPECT_FALSE(platform::RegGetValue(kLm, "Software\\Vendor\\Shared", "Pomly"));
  EXPECT_TRUE(platform::RegGetValue(kLm, "Software\\Vendor\\Shared", "Other"));
  EXPECT_FALSE(platform::RegKeyExists(kLm, kConfigRegistryKey));
  EXPECT_FALSE(platform::FileExists(programs + "PomlyUpdate.desktop"));
  EXPECT_FALSE(platform::FileExists(programs + "Uninstall Pomly.desktop"));
  platform::SetCurrentDirectory(before);
}

}  // namespace
