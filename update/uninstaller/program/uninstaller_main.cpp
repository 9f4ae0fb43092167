// Uninstall Pomly's entry point: the system's services, its window and boxes on a display (standard error and the
// default buttons without one).
#include "platform/gtk/gtk_desktop.h"
#include "update/uninstaller/uninstaller.h"

int main() {
  update::UpdaterUi ui;
  update::UninstallerEnvironment environment = update::UninstallerEnvironment::System();
  environment.desktopWindow = platform::gtk::StartDesktop();
  const int code = update::UninstallerMain(std::move(environment), ui);
  platform::gtk::StopDesktop();
  return code;
}
