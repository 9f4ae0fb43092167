// The per-user data directory (logs, scene cache, fetched files; the engine's current directory) and the
// program's own folder.
#pragma once

#include <string>

// Reads the login name of the user; false when it cannot be read. platform::UserName in the engine.
using UserNameSource = bool (*)(std::string& name);

// Makes <common application data>/QEL_JEX/<user>/ (mode 0700; the user part is left out when the name cannot
// be read or cannot name a folder), keeps it as the process's data directory, makes it the current directory
// and returns it with a trailing '/'. Creation failures are ignored: the path is kept either way.
std::string InitDataDirectory(UserNameSource userName);
std::string InitDataDirectory();

// The data directory with a trailing '/'. Empty until InitDataDirectory has run, so that a name appended to it
// stays relative to the current directory instead of landing in the filesystem root.
std::string DataDirectory();

// True once InitDataDirectory has run; the logger writes no log file before that.
bool DataDirectoryReady();

// Forgets the data directory (DataDirectory is empty again); for tests that need the state before start-up.
void ClearDataDirectory();

// Folder of the running program file, without a trailing '/'.
std::string ModuleDirectory();
