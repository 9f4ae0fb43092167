// Finding the files of one folder whose names end in a given suffix (the "*.ext" patterns of file searches).
#pragma once

#include <string>
#include <vector>

namespace platform {

// Names (not paths) of the regular files directly in folder whose names end in suffix, compared without regard to
// ASCII case, in byte order of the names. Empty when the folder cannot be read.
std::vector<std::string> FindFilesWithSuffix(const std::string& folder, const std::string& suffix);

}  // namespace platform
