// PomlySelfUpdater's entry point.
#include <string>
#include <vector>

#include "update/self_updater/self_updater.h"

// Runs the self-updater with the real system's process check, program start and sleep, leaving the
// program name out of the arguments.
int main(int argc, char** argv) {
  return update::SelfUpdaterMain(std::vector<std::string>(argv + 1, argv + argc),
                                 update::SelfUpdaterEnvironment::System());
}
