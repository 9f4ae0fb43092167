// The runtime folder's safety: it and every folder and lock file in it must be this user's alone.
// Without XDG_RUNTIME_DIR the folder lies in the shared temporary folder, where another user may have made it
// first; such a folder is refused (logged once per path) instead of used.
#pragma once

#include <string>

namespace platform {

// Makes the folder (0700, its missing parents too) unless it exists, then checks it: a real folder (not a
// link), owned by the effective user, writable by nobody else. False with the reason in error otherwise.
bool MakePrivateFolder(const std::string& path, std::string* error = nullptr);

// The runtime folder, made and checked as above, and then the folder sub inside it (none when empty). The
// path of the innermost folder, or empty (and one log line per refused path) when one of them is not private.
std::string PrivateRuntimeFolder(const std::string& sub = {});

// True when the open file is a regular file owned by the effective user and writable by nobody else.
bool IsPrivateFile(int fd);

}  // namespace platform
