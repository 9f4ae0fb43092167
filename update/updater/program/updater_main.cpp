// PomlyUpdate's entry point: the system's services, the windows on a display (headless without one), the run.
#include <string>
#include <vector>

#include "platform/gtk/gtk_desktop.h"
#include "platform/process_info.h"
#include "update/updater/updater.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  update::UpdaterUi ui;
  update::UpdaterEnvironment environment = update::UpdaterEnvironment::System();
  environment.iconFile = platform::ProgramDirectory() + "/" + update::kProgramIcon;
  if (platform::gtk::StartDesktop()) {
    // A person presses the final OK (or closes the window).
    environment.desktopWindows = true;
    environment.pressOkWhenIdle = false;
  }
  const int code = update::UpdaterMain(arguments, std::move(environment), ui);
  platform::gtk::StopDesktop();
  return code;
}
