// The install folder as the self-updater and the uninstaller find it: the registered "Path", else the current
// folder; always ending in '/'.
#pragma once

#include <string>

namespace update {

std::string RegisteredInstallFolder();

}  // namespace update
