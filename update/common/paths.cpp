// Path helpers of the installation programs.
#include "update/common/paths.h"

namespace update {

size_t StripFileName(std::string& path) {
  for (size_t i = path.size(); i > 1; --i) {
    const char c = path[i - 1];
    if (c == '\\' || c == '/') {
      path.resize(i - 1);
      return i - 1;
    }
  }
  return 0;
}

}  // namespace update
