// Appending to a log file that starts again at its size limit.
#include "core/log_file.h"

#include <mutex>

#include "platform/file.h"

namespace {

// Two threads at the limit at once would otherwise both move the file, and the second would move away the first's
// fresh file with the old one's lines.
std::mutex& CappedFileLock() {
  static std::mutex lock;
  return lock;
}

platform::UniqueFile OpenForAppend(const std::string& path) {
  return platform::UniqueFile(platform::FileOpen(path, platform::OpenMode::Append, 0600));
}

}  // namespace

bool AppendToCappedFile(const std::string& path, std::string_view text, int64_t limit) {
  std::lock_guard<std::mutex> hold(CappedFileLock());
  platform::UniqueFile file = OpenForAppend(path);
  if (!file.IsOpen()) return false;
  const int64_t size = platform::FileSize(file.Get());
  if (size > 0 && size + static_cast<int64_t>(text.size()) > limit) {
    file.Reset();
    platform::RenameFile(path, path + ".old");
    file = OpenForAppend(path);
    if (!file.IsOpen()) return false;
  }
  return platform::FileWrite(file.Get(), text.data(), text.size()) == static_cast<int64_t>(text.size());
}
