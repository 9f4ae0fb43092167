// PomlySelfUpdater: wait for this user's updater to end, swap in the staged copy when there is one, restart.
#include "update/self_updater/self_updater.h"

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"
#include "update/common/file_install.h"
#include "update/common/install_folder.h"
#include "update/common/process_check.h"
#include "update/steps/auto_update.h"

namespace update {

SelfUpdaterEnvironment SelfUpdaterEnvironment::System() {
  SelfUpdaterEnvironment env;
  env.updaterRunning = [] { return IsProcessRunning(kUpdaterProgram, ImageMatch::Exact); };
  env.startProgram = [](const std::string& program, const std::vector<std::string>& arguments) {
    platform::ProcessId pid = 0;
    return platform::SpawnProcess(program, arguments, &pid);
  };
  env.sleep = platform::SleepMs;
  return env;
}

int SelfUpdaterMain(const std::vector<std::string>& arguments, const SelfUpdaterEnvironment& environment) {
  if (arguments.empty()) return 0;
  const bool manual = arguments[0] == "-m";
  while (environment.updaterRunning()) environment.sleep(100);
  const std::string folder = RegisteredInstallFolder();
  const std::string updater = folder + kUpdaterProgram;
  const std::string staged = folder + kStagedUpdater;
  // Without a staged copy the updater stays as it is: deleting it first would leave no updater at all.
  if (platform::FileExists(staged) && !platform::RenameFile(staged, updater)) {
    if (InstallFileReplacing(staged, updater)) platform::DeleteFile(staged);
  }
  environment.startProgram(updater, manual ? std::vector<std::string>{} : std::vector<std::string>{"-s"});
  return 0;
}

}  // namespace update
