// Crash dumps of the engine program: installs the platform's fatal-signal handler with the engine's version.
#include "engine/crash_dump.h"

#include "core/numbers.h"
#include "platform/fatal_signal.h"

namespace {

constexpr uint32_t kEngineVersion = 0x14010009;

}  // namespace

bool WriteCrashDumps() { return platform::InstallFatalSignalHandler("", VersionToString(kEngineVersion)); }
