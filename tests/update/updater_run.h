// PomlyUpdate run in-process against a loopback update server, with an injected responder, administrator flag,
// free space and process table; a release to publish.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/config.h"
#include "platform/registry.h"
#include "tests/update/update_fixture.h"
#include "update/updater/updater.h"

namespace update_test {

// Runs the updater inside the test process, with its surroundings replaced by plain fields.
// Release describes a small release whose three program texts equal the ones UpdaterRun installs,
// so by default only the engine and the readme are new. A test publishes a release, sets the
// fields, calls Run, and then reads the boxes, started programs and log that were recorded. The
// constructor ties the updater to the loopback server through the registry path and the
// configuration file.
inline pomly_tools::UpdateServerDefinition Release(const std::string& engine = "engine v2") {
  pomly_tools::UpdateServerDefinition d;
  d.files = {{"Pomly.exe", "Pomly", engine, "file"}, {"readme.txt", "doc/readme.txt", "read me\n", "file"}};
  d.values = {{"HKEY_LOCAL_MACHINE", "Software\\Ondel\\Pomly", "Program", "REG_SZ", "[CURRENTPATH]Pomly", "yes"}};
  d.updater = "updater v1";
  d.selfUpdater = "self-updater v1";
  d.uninstaller = "uninstaller v1";
  return d;
}

// The responder and the functions from Environment hold this object's address, so it must outlive
// their use.
struct UpdaterRun : update_test::Machine {
  update::UpdaterUi ui;
  bool administrator = true;
  uint64_t freeBytes = 1ull << 40;
  std::set<std::string> running;
  std::vector<std::string> started;
  std::vector<update::BoxRequest> answered;
  // When empty, the responder gives its default answers.
  std::function<int(const update::BoxRequest&)> answer;
  platform::HttpTimeouts timeouts = update_test::kTestTimeouts;
  bool desktop = false;  // the windows are shown and a person presses the final OK
  std::string iconFile;  // the program's icon beside the updater

  UpdaterRun() {
    platform::RegSetString(platform::Hive::LocalMachine, kConfigRegistryKey, "Path", install);
    // The server is already listening, since the base class is built first, so Base() has its real
    // port.
    pomly_test::WriteFileBytes(install + "dravel.cfg", "# test server\nurl = " + server->Base() + "\n");
    pomly_test::WriteFileBytes(install + "PomlyUpdate", "updater v1");
    pomly_test::WriteFileBytes(install + "PomlySelfUpdater", "self-updater v1");
    pomly_test::WriteFileBytes(install + "Uninstall Pomly", "uninstaller v1");
    ui.SetResponder([this](const update::BoxRequest& box) {
      // Recorded before answering, so a custom answer finds the current box last in the list.
      answered.push_back(box);
      if (answer) return answer(box);
      return box.rebootDialog ? int(update::kIdInstallNow) : int(update::kIdOk);
    });
  }
  ~UpdaterRun() {
    // The registry outlives this object, so entries left here would be met by the next test.
    platform::RegDeleteKey(platform::Hive::LocalMachine, "Software\\Ondel");
    platform::RegDeleteKey(platform::Hive::LocalMachine, "SOFTWARE\\Microsoft");
  }

  update::UpdaterEnvironment Environment() {
    update::UpdaterEnvironment env;
    // Read through this at each call, so a later change of the field still counts; the plain
    // values below, such as iconFile, are copied when Environment is called.
    env.isAdministrator = [this] { return administrator; };
    env.freeBytes = [this](const std::string&, uint64_t* bytes) {
      *bytes = freeBytes;
      return true;
    };
    // The match kind is ignored: a test has to put the exact name asked for into running.
    env.isRunning = [this](const std::string& image, update::ImageMatch) { return running.count(image) > 0; };
    env.makeInternet = [this](const std::string& agent, update::UpdateLog* log, const std::atomic<bool>* keepGoing) {
      return std::unique_ptr<update::InternetCtrl>(
          std::make_unique<update::WInternetCtrl>(agent, log, keepGoing, timeouts));
    };
    env.startProgram = [this](const std::string& program, const std::vector<std::string>& arguments) {
      // Nothing is started. Only the first argument is kept: program P with arguments a and b is
      // recorded as "P a".
      started.push_back(program + (arguments.empty() ? "" : " " + arguments[0]));
      return true;
    };
    env.currentFolder = dir.Path() + "/";
    env.regsvrProgram = regsvr;
    env.userName = "tester";
    env.desktopWindows = desktop;
    env.iconFile = iconFile;
    // Without windows there is no person to press the final OK, so the updater does it itself.
    env.pressOkWhenIdle = !desktop;
    return env;
  }

  int Run(update::UpdaterMode mode) {
    update::PomlyUpdater updater(mode, Environment(), ui);
    const int code = updater.Run();
    // Copied out before the updater is destroyed. This replaces the base's temp, so Settings() and
    // Steps() use the updater's folder from then on.
    temp = updater.TempFolder();
    logPath = updater.LogPath();
    return code;
  }
  std::string UpdaterLog() const { return pomly_test::ReadFileBytes(logPath); }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const update::BoxRequest& box : answered) texts.push_back(box.text);
    return texts;
  }
  std::string logPath;
};

}  // namespace update_test
