// Fuzz target: an updater settings file read, its server URL taken.
#include <map>
#include <string>

#include "fuzz/fuzz_support.h"
#include "update/updater/dravel_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  const std::string path = pomly_fuzz::DataFile("dravel.cfg");
  if (!pomly_fuzz::WriteInput(path, data, size)) return 0;
  update::UpdateLog log;
  std::map<std::string, std::string> values;
  if (update::ReadDravelConfig(path, log, [](const std::string&) {}, values)) {
    update::ServerUrlFromConfig(values, log);
  }
  return 0;
}
