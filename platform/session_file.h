// Small files shared by the processes of one user session, changed one process at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Path of a file in the runtime folder; the folder is created (0700) when missing. Empty when it cannot be made.
std::string RuntimeFilePath(const std::string& name);

// The longest UpdateSessionFile waits for the lock that another process holds.
constexpr uint32_t kSessionLockWaitMs = 1000;

// Reads the runtime file name under an exclusive lock that every process of the session honours, lets change
// edit the text (empty when the file does not exist yet) and, when change answers true, writes the new text
// in one step (a temporary file renamed over it, mode 0600), so a crash never leaves half a file. Nothing is
// opened through a link or waited on: a FIFO, a link or a file larger than a session file at the name is
// logged and taken as an empty file that the write replaces (a lock file so is made again). False when the
// lock is not had within kSessionLockWaitMs (logged), the read or the write fails, or change answers false.
bool UpdateSessionFile(const std::string& name, const std::function<bool(std::string& text)>& change);

}  // namespace platform
