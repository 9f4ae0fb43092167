// Replacing installed files through a synced temporary file and a rename.
#include "update/common/file_install.h"

#include <cstring>
#include <vector>

#include "platform/file.h"

namespace update {

// Chooses file modes by content and swaps a finished copy over an installed file.
// InstallFileReplacing takes the mode from the first four bytes of the source, copies into a
// temporary file, and renames only after each step has succeeded. A source that is shorter than
// four bytes or cannot be opened gets 0644.
unsigned InstalledFileMode(const std::string& sourcePath) {
  platform::UniqueFile file(platform::FileOpen(sourcePath, platform::OpenMode::Read));
  char magic[4] = {0, 0, 0, 0};
  if (file.IsOpen() && platform::FileRead(file.Get(), magic, 4) == 4 && std::memcmp(magic, "\x7F" "ELF", 4) == 0) {
    return 0755;
  }
  return 0644;
}

bool InstallFileReplacing(const std::string& source, const std::string& target) {
  platform::UniqueFile in(platform::FileOpen(source, platform::OpenMode::Read));
  // Opening a folder for reading can succeed on POSIX systems, so it is ruled out separately.
  if (!in.IsOpen() || platform::DirectoryExists(source)) return false;
  const std::string temporary = target + ".pomly-new";
  platform::DeleteFile(temporary);
  const unsigned mode = InstalledFileMode(source);
  platform::UniqueFile out(platform::FileOpen(temporary, platform::OpenMode::CreateWrite, mode));
  if (!out.IsOpen()) return false;
  // The creation mode passes through the umask; installed programs must run for every user whatever it is.
  bool ok = platform::FileSetPermissions(out.Get(), mode);
  std::vector<char> block(64 * 1024);
  while (ok) {
    const int64_t got = platform::FileRead(in.Get(), block.data(), block.size());
    if (got == 0) break;
    // A short write counts as a failure, just like a read error.
    ok = got > 0 && platform::FileWrite(out.Get(), block.data(), static_cast<size_t>(got)) == got;
  }
  // Synced before the rename, so the target name does not come to stand for data that has not
  // reached the disk.
  ok = ok && platform::FileSync(out.Get());
  out.Reset();
  if (!ok || !platform::RenameFile(temporary, target)) {
    platform::DeleteFile(temporary);
    return false;
  }
  return true;
}

std::string FolderOfPath(const std::string& path) {
  // "/opt/app/a.so" gives "/opt/app/".
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace update
