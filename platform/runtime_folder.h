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

// Opens the existing folder at path as a descriptor (O_DIRECTORY, close-on-exec) and checks it through that
// descriptor as MakePrivateFolder checks a path. Inside the runtime folder every step from the runtime folder on
// is opened relative to the one before without following links and checked so; elsewhere the last step is. What
// is then made relative to the descriptor lands in the folder that was checked, even when another folder has been
// put at the path meanwhile. -1 with the reason in error otherwise.
int OpenPrivateFolder(const std::string& path, std::string* error = nullptr);

// PrivateRuntimeFolder(sub) as such a descriptor: made when missing, checked through the descriptor; -1 (one log
// line per refused path) when refused.
int OpenPrivateRuntimeFolder(const std::string& sub = {});

// A path that names what lies at name inside the folder of the descriptor, through /proc/self/fd, for calls that
// take no folder descriptor (bind, connect). Empty when name is not one plain step.
std::string PathInFolder(int folderFd, const std::string& name);

}  // namespace platform
