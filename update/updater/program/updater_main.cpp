// PomlyUpdate's entry point: the system's services, a headless window sink, the run.
#include <string>
#include <vector>

#include "update/updater/updater.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  update::UpdaterUi ui;
  return update::UpdaterMain(arguments, update::UpdaterEnvironment::System(), ui);
}
