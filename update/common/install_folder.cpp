// The registered install folder, read as the updater wrote it.
#include "update/common/install_folder.h"

#include "core/config.h"
#include "platform/file.h"
#include "update/common/registry_values.h"

namespace update {

std::string RegisteredInstallFolder() {
  std::string folder;
  if (!ReadRegString(platform::Hive::LocalMachine, kConfigRegistryKey, "Path", kRegStringDataChars, folder) ||
      folder.empty()) {
    folder = platform::CurrentDirectory();
  }
  if (!folder.empty() && folder.back() == '\\') folder.back() = '/';
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

}  // namespace update
