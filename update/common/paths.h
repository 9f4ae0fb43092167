// Path helpers of the installation programs.
#pragma once

#include <cstddef>
#include <string>

namespace update {

// Cuts the path at its last '\' or '/', which is removed, and gives that index. A path whose only separator is its
// first character, or that has none, stays whole and gives 0.
size_t StripFileName(std::string& path);

}  // namespace update
