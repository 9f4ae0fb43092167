// The one-shot update check after start-up: PomlyUpdate in its automatic mode when the registry says one is due.
#include "engine/update_check.h"

#include <cstdlib>
#include <optional>

#include "core/data_directory.h"
#include "core/numbers.h"
#include "interfaces/decoder_plugin.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace {

// Decides from registry values whether an update is due, and if so starts the updater found in the
// module directory. The date, the process start and the directory come in through an environment
// object, so the decision itself runs without the real ones. A true answer means that the updater
// was started, not that it finished.
constexpr const char* kCategory = "PomlyUpdate";
constexpr const char* kUpdaterName = "PomlyUpdate";

// Only REG_DWORD values count: a string or binary value of the same name is as good as none.
std::optional<uint32_t> DwordValue(const std::string& name) {
  const std::optional<platform::RegValue> value = platform::RegGetValue(platform::Hive::LocalMachine, kUpdateKey, name);
  if (!value || value->type != platform::RegType::Dword) return std::nullopt;
  return value->dword;
}

// A null engine only silences the log; the check goes on.
void Log(JEX_IEngineInterface* engine, const std::string& text) {
  if (engine != nullptr) engine->Log(kCategory, text.c_str());
}

}  // namespace

UpdateCheckEnvironment PlatformUpdateCheckEnvironment() {
  UpdateCheckEnvironment environment;
  environment.today = [] {
    const platform::LocalTime now = platform::Now();
    // Month 3, day 5 adds 305 to ten thousand times the year, so a later day is always a larger
    // number.
    return static_cast<uint32_t>(now.year * 10000 + now.month * 100 + now.day);
  };
  environment.start = [](const std::string& program, const std::vector<std::string>& arguments) {
    platform::ProcessId pid = 0;
    return platform::SpawnProcess(program, arguments, &pid);
  };
  environment.moduleDirectory = ModuleDirectory();
  return environment;
}

bool UpdateCheckThread(JEX_IEngineInterface* engine, const UpdateCheckEnvironment& environment) {
  if (!platform::RegKeyExists(platform::Hive::LocalMachine, kUpdateKey)) return false;
  // A missing value, or one of another type, counts as 0 and ends the check.
  if (DwordValue("DOUPDATE").value_or(0) != 1) return false;
  // Without a last date there is no distance to test, and the updater starts at once.
  if (const std::optional<uint32_t> last = DwordValue("LASTUPDATE")) {
    const int64_t today = environment.today ? environment.today() : 0;
    // When absent, 1 is used: any day other than the last one is due.
    const int64_t next = DwordValue("NEXTUPDATE").value_or(1);
    Log(engine, "Last Update : " + std::to_string(*last));
    Log(engine, "Current : " + std::to_string(today));
    Log(engine, "Next Update : " + std::to_string(next) + " days");
    // The numbers are compared as they are, so across a month's end the distance is larger than in days.
    if (std::llabs(today - static_cast<int64_t>(*last)) < next) return false;
  }
  // Trailing slashes are cut before the name is joined on; a lone "/" is kept.
  std::string folder = environment.moduleDirectory;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string program = folder + "/" + kUpdaterName;
  Log(engine, "execute " + program + " -s");
  if (environment.start && environment.start(program, {"-s"})) {
    Log(engine, "execute success.");
    return true;
  }
  Log(engine, "execute failed.");
  // The cause is looked for only after the start failed, folder before file; the last message
  // covers whatever remains.
  if (!platform::DirectoryExists(folder)) {
    Log(engine, "The specified path was not found.");
  } else if (!platform::FileExists(program)) {
    Log(engine, "The specified file was not found.");
  } else {
    Log(engine, "The .exe file is invalid.");
  }
  return false;
}

// Compares the whole last part of each path, so a longer name that merely begins the same does not
// match.
bool IsUpdaterRunning() {
  for (const platform::ProcessEntry& process : platform::ListUserProcesses()) {
    const size_t slash = process.executable.rfind('/');
    const std::string base = slash == std::string::npos ? process.executable : process.executable.substr(slash + 1);
    if (base == kUpdaterName) return true;
  }
  return false;
}
