// The self-updater's swap and restart, and the uninstaller's removal of what the installed list names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/config.h"
#include "platform/registry.h"
#include "platform/roots.h"
#include "tests/update/update_fixture.h"
#include "update/self_updater/self_updater.h"
#include "update/uninstaller/uninstaller.h"

namespace {

using pomly_test::ReadFileBytes;
using pomly_tools::UpdateServerDefinition;

// The programs under test look up the install folder in the registry, so the value must exist
// before their main functions run. The destructor removes the whole Software\Ondel key, so no path
// is left for the next test.
struct Installed : update_test::Machine {
  Installed() { platform::RegSetString(platform::Hive::LocalMachine, kConfigRegistryKey, "Path", install); }
  ~Installed() { platform::RegDeleteKey(platform::Hive::LocalMachine, "Software\\Ondel"); }
};

// The lambdas keep a pointer to this object, so it must outlive the environment it hands out.
struct SelfUpdaterRun {
  int runningChecks = 0;  // the updater "runs" for this many checks
  std::vector<std::string> started;
  update::SelfUpdaterEnvironment Environment() {
    update::SelfUpdaterEnvironment env;
    // The count drops even on the check that returns false: starting from 3, the answers are true
    // three times and then false, which leaves -1.
    env.updaterRunning = [this] { return runningChecks-- > 0; };
    env.startProgram = [this](const std::string& program, const std::vector<std::string>& arguments) {
      started.push_back(program + (arguments.empty() ? "" : " " + arguments[0]));
      return true;
    };
    env.sleep = [](uint32_t) {};
    return env;
  }
};

TEST(SelfUpdater, SwapsTheStagedCopyAndRestarts) {
  Installed m;
  const std::string updater = m.install + "PomlyUpdate";
  const struct {
    std::vector<std::string> arguments;
    // Of the three, only the lower-case "-m" restarts the updater without "-s"; "-M" is not taken
    // for it.
    const char* restart;
  } cases[] = {{{"-a"}, " -s"}, {{"-m"}, ""}, {{"-M"}, " -s"}};
  for (const auto& c : cases) {
    pomly_test::WriteFileBytes(updater, "old");
    pomly_test::WriteFileBytes(m.install + "NewPomlyDravel", "new");
    SelfUpdaterRun run;
    run.runningChecks = 3;
    EXPECT_EQ(update::SelfUpdaterMain(c.arguments, run.Environment()), 0);
    EXPECT_EQ(run.runningChecks, -1) << "waited until the updater had ended";
    EXPECT_EQ(ReadFileBytes(updater), "new");
    EXPECT_FALSE(platform::FileExists(m.install + "NewPomlyDravel"));
    EXPECT_EQ(run.started, std::vector<std::string>{updater + c.restart});
  }
  // Without a staged copy the updater stays.
  SelfUpdaterRun run;
  // The updater still holds "new" from the last round of the loop, and the staged copy was used up
  // there, so nothing is left to swap in.
  update::SelfUpdaterMain({"-a"}, run.Environment());
  EXPECT_EQ(ReadFileBytes(updater), "new");
  SelfUpdaterRun idle;
  update::SelfUpdaterMain({}, idle.Environment());
  EXPECT_TRUE(idle.started.empty()) << "no argument: nothing done";
}

struct UninstallRun {
  update::UpdaterUi ui;
  bool administrator = true;
  int engineChecks = 0;
  std::vector<std::string> boxes;
  update::UninstallerEnvironment Environment(const std::string& regsvr) {
    update::UninstallerEnvironment env;
    env.isAdministrator = [this] { return administrator; };
    env.isRunning = [this](const std::string& image, update::ImageMatch) {
      // The image is tested first, so questions about other programs answer false without using up
      // the count.
      return image == "Pomly" && engineChecks-- > 0;
    };
    env.regsvrProgram = regsvr;
    env.recheckMs = 1;
    ui.SetResponder([this](const update::BoxRequest& box) {
      boxes.push_back(box.text);
      return int(update::kIdOk);
    });
    return env;
  }
};

TEST(Uninstaller, RemovesListedFilesValuesAndShortcuts) {
  Installed m;
  UpdateServerDefinition d;
  d.keyConstant = update::kBuiltInKeyConstant;
  d.files = {{"Pomly.exe", "Pomly", "e"},
             {"Server.exe", "Server", update_test::StandInBytes(), "com"},
             {"PomlyX.dll", "plugins/libPomlyX.so", "x", "activex"},
             {"escape", "../outside.txt", "x"}};
  d.values = {{"HKEY_LOCAL_MACHINE", "Software\\Shared\\Vendor", "Pomly", "REG_SZ", "x"},
              {"HKEY_LOCAL_MACHINE", "Software\\Solo\\Key", "Pomly", "REG_SZ", "x"},
              {"HKEY_LOCAL_MACHINE", "Software\\Missing", "Pomly", "REG_SZ", "x"},
              {"HKEY_LOCAL_MACHINE", "Software\\Ondel\\Pomly", "Path", "REG_SZ", "x"}};
  pomly_test::WriteFileBytes(m.install + "PomlyInstall.xml", pomly_tools::BuildInstallList(d));
  for (const char* name : {"Pomly", "PomlySelfUpdater", "PomlyVersion.xml", "unlisted.txt", "Uninstall Pomly"}) {
    pomly_test::WriteFileBytes(m.install + name, "x");
  }
  pomly_test::WriteFileBytes(m.install + "Server", update_test::StandInBytes());
  // Server is started to unregister itself, so it needs the execute bit; the arguments it gets end
  // up in "Server.calls".
  chmod((m.install + "Server").c_str(), 0755);
  platform::CreateDirectories(m.install + "plugins");
  pomly_test::WriteFileBytes(m.install + "plugins/libPomlyX.so", "x");
  pomly_test::WriteFileBytes(m.dir.File("outside.txt"), "keep");
  const auto lm = platform::Hive::LocalMachine;
  platform::RegSetString(lm, "Software\\Shared\\Vendor", "Pomly", "ours");
  platform::RegSetString(lm, "Software\\Shared\\Vendor", "Other", "theirs");
  platform::RegSetString(lm, "Software\\Solo\\Key", "Pomly", "ours");
  // A subkey that the list does not name shows that the product key is removed with everything
  // below it.
  platform::RegSetDword(lm, "Software\\Ondel\\Pomly\\Sub", "x", 1);
  const std::string programs = platform::RootPath(platform::Root::Programs) + "/ondel/";
  platform::CreateDirectories(programs);
  pomly_test::WriteFileBytes(programs + "PomlyUpdate.desktop", "x");
  pomly_test::WriteFileBytes(programs + "Uninstall Pomly.desktop", "x");

  UninstallRun run;
  // Two checks find the engine running and each brings up the box; the third finds it gone and the
  // removal goes on. That makes two identical texts before the closing one.
  run.engineChecks = 2;
  EXPECT_EQ(update::UninstallerMain(run.Environment(m.regsvr), run.ui), 0);
  EXPECT_EQ(run.boxes, (std::vector<std::string>{"Please close Pomly.exe first.", "Please close Pomly.exe first.",
                                                 "Uninstall successfully."}));
  for (const char* name : {"Pomly", "Server", "plugins/libPomlyX.so", "PomlyInstall.xml", "PomlySelfUpdater",
                           "PomlyVersion.xml"}) {
    EXPECT_FALSE(platform::FileExists(m.install + name)) << name;
  }
  // PomlySelfUpdater, PomlyVersion.xml and the list itself are removed although no entry names
  // them. Other unlisted files stay, and so does the "Uninstall Pomly" program.
  EXPECT_TRUE(platform::FileExists(m.install + "unlisted.txt"));
  EXPECT_TRUE(platform::FileExists(m.install + "Uninstall Pomly"));
  EXPECT_EQ(ReadFileBytes(m.dir.File("outside.txt")), "keep");
  EXPECT_EQ(ReadFileBytes(m.install + "Server.calls"), "/unregserver\n");
  // The activex entry is unregistered through the regsvr program, the com entry by running the
  // file itself with "/unregserver". Both have to happen before the files are deleted.
  EXPECT_EQ(m.Calls(), m.install + "plugins/libPomlyX.so /u /s\n");
  EXPECT_FALSE(platform::RegGetValue(lm, "Software\\Shared\\Vendor", "Pomly"));
  EXPECT_TRUE(platform::RegGetValue(lm, "Software\\Shared\\Vendor", "Other")) << "a sibling value stays";
  EXPECT_FALSE(platform::RegKeyExists(lm, "Software\\Solo")) << "emptied keys go with their empty parents";
  EXPECT_FALSE(platform::RegKeyExists(lm, "Software\\Ondel\\Pomly")) << "the product key goes whole";
  EXPECT_FALSE(platform::FileExists(programs + "PomlyUpdate.desktop"));
  EXPECT_FALSE(platform::FileExists(programs + "Uninstall Pomly.desktop"));
  // The surviving sibling value keeps Software\Shared alive, and Installed only clears
  // Software\Ondel, so the test removes this key itself.
  platform::RegDeleteKey(lm, "Software\\Shared");
}

TEST(Uninstaller, StopsBeforeChangingAnything) {
  Installed m;
  pomly_test::WriteFileBytes(m.install + "PomlySelfUpdater", "x");
  UninstallRun notAdmin;
  notAdmin.administrator = false;
  // The list is missing here too, yet only the administrator box appears, so that check comes
  // first.
  update::UninstallerMain(notAdmin.Environment(m.regsvr), notAdmin.ui);
  EXPECT_EQ(notAdmin.boxes, std::vector<std::string>{"This is not an admin user."});
  UninstallRun noList;
  update::UninstallerMain(noList.Environment(m.regsvr), noList.ui);
  EXPECT_EQ(noList.boxes, std::vector<std::string>{"PomlyInstall.xml file not found."});
  // A full run deletes this file without its being listed, so its presence shows that nothing had
  // been removed when the list was found missing.
  EXPECT_TRUE(platform::FileExists(m.install + "PomlySelfUpdater"));
}

}  // namespace
