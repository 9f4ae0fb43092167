// Folder listing for suffix patterns.
#include "platform/file_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

// Lists one folder's regular files by passing each directory entry through a suffix test that
// ignores case, then sorting what is left.
bool EndsWithNoCase(const std::string& name, const std::string& suffix) {
  if (name.size() < suffix.size()) return false;
  // Cannot wrap below zero, as shorter names are already refused: "a.TXT" against ".txt" starts at
  // 1. An empty suffix matches every name.
  const size_t start = name.size() - suffix.size();
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[start + i])) !=
        std::tolower(static_cast<unsigned char>(suffix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> FindFilesWithSuffix(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || !EndsWithNoCase(name, suffix)) continue;
    struct stat info;
    // Entry names are bare, so without the folder in front lstat would look in the current
    // directory.
    const std::string path = (folder.empty() ? std::string(".") : folder) + "/" + name;
    // lstat: a link is not a file of the folder; following it could reach anything.
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(name);
  }
  ::closedir(dir);
  // readdir promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace platform
