// Small files shared by the processes of one user session, changed one process at a time.
#pragma once

#include <functional>
#include <string>

namespace platform {

// Path of a file in the runtime folder; the folder is created (0700) when missing. Empty when it cannot be made.
std::string RuntimeFilePath(const std::string& name);

// Reads the runtime file name under an exclusive lock that every process of the session honours, lets change
// edit the text (empty when the file does not exist yet) and, when change answers true, writes the new text
// in one step (a temporary file renamed over it, mode 0600), so a crash never leaves half a file. False when
// the lock, the read or the write fails or change answers false.
bool UpdateSessionFile(const std::string& name, const std::function<bool(std::string& text)>& change);

}  // namespace platform
