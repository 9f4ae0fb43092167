// Uninstall Pomly's entry point: the system's services and a headless box sink.
#include "update/uninstaller/uninstaller.h"

int main() {
  update::UpdaterUi ui;
  return update::UninstallerMain(update::UninstallerEnvironment::System(), ui);
}
