// PomlySelfUpdater: puts the staged updater in place once the updater has ended, then starts it again.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace update {

struct SelfUpdaterEnvironment {
  // Whether this user's updater still runs (image name compared exactly).
  std::function<bool()> updaterRunning;
  std::function<bool(const std::string& program, const std::vector<std::string>& arguments)> startProgram;
  std::function<void(uint32_t ms)> sleep;

  static SelfUpdaterEnvironment System();
};

// The whole program; the exit code (always 0). Without arguments nothing is done; "-m" restarts the updater in
// manual mode, any other first argument with "-s".
int SelfUpdaterMain(const std::vector<std::string>& arguments, const SelfUpdaterEnvironment& environment);

}  // namespace update
