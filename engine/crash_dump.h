// Crash dumps of the engine program: the fatal-signal handler installed with the engine's name and version.
#pragma once

// Installs the handler once per process. A dump goes into the current directory at the time of the crash (the
// engine keeps the data directory current) and is named "<computer>-<M>-<D>-<YYYY>_<h>-<m>-<s>_v1.4.1.9.dmp".
// False when it cannot be installed; the system's handling of crashes then stays as it was.
bool WriteCrashDumps();
