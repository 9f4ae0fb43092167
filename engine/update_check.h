// The one-shot update check after start-up: PomlyUpdate in its automatic mode when the registry says one is due.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class JEX_IEngineInterface;

// What the check reaches outside itself; tests stand in for the date and the process start.
struct UpdateCheckEnvironment {
  // Today's local date as the number yyyymmdd.
  std::function<uint32_t()> today;
  // Starts the program with the arguments (argv array, no shell); false when it could not be started.
  std::function<bool(const std::string& program, const std::vector<std::string>& arguments)> start;
  // The updater's folder (the engine program's own).
  std::string moduleDirectory;
};
UpdateCheckEnvironment PlatformUpdateCheckEnvironment();

// The key the installer and the updater keep their REG_DWORD values under (HKEY_LOCAL_MACHINE).
inline constexpr const char* kUpdateKey = "Software\\Ondel\\Pomly";

// DOUPDATE must be the REG_DWORD 1; with a LASTUPDATE, the check gives up while |today - LASTUPDATE| (both as
// yyyymmdd numbers) is below NEXTUPDATE (1 when absent). Then it starts <module folder>/PomlyUpdate with "-s".
// Every line goes through the engine's log callback under "PomlyUpdate". Answers whether the updater was started.
bool UpdateCheckThread(JEX_IEngineInterface* engine, const UpdateCheckEnvironment& environment);

// Whether a process of this user whose executable is named exactly "PomlyUpdate" runs.
bool IsUpdaterRunning();
