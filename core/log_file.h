// Log files that start again at a size limit, keeping the file before as "<name>.old".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Each of the engine's log files stays under this size; with its previous file, a log takes at most twice it.
inline constexpr int64_t kLogFileLimit = 4 * 1024 * 1024;

// Appends text in one write. When the file would pass the limit, it becomes path + ".old" (replacing the one before)
// and a new file is begun with the text. False when the file cannot be opened or written.
bool AppendToCappedFile(const std::string& path, std::string_view text, int64_t limit = kLogFileLimit);
