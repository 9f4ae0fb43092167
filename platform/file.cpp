// Files and folders over POSIX descriptors: every descriptor close-on-exec, reads and writes retried on signals.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <limits>
#include <vector>

namespace platform {

namespace {

// Wraps POSIX calls so that failure comes back as a plain value: false, -1, kNoFile or an empty
// string. A handle from FileOpen belongs to the caller, who passes it to the transfer, seek and
// sync functions and ends with FileClose. FileRead may deliver less than asked, whereas FileWrite
// and FileWriteAt go on until everything is out or an error stops them. The only shared state is
// g_faultHook, which those three ask before they touch the descriptor.
std::atomic<FileFaultHook> g_faultHook{nullptr};

// The hook answers true to let the transfer go ahead and false to make it fail; without a hook
// nothing fails here. The acquire pairs with the release in SetFileFaultHook, so what the setter
// prepared beforehand is visible to the hook.
bool FaultInjected(FileHandle file, bool isWrite) {
  FileFaultHook hook = g_faultHook.load(std::memory_order_acquire);
  return hook != nullptr && !hook(file, isWrite);
}

// Linux moves at most this much in one read or write call.
constexpr size_t kMaxTransfer = 0x7FFFF000;

}  // namespace

FileHandle FileOpen(const std::string& path, OpenMode mode, unsigned permissions) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::ReadWrite: flags |= O_RDWR; break;
    // Neither O_EXCL nor O_TRUNC: an existing file is opened with its contents kept. CreateNew
    // below is the mode that refuses an existing file.
    case OpenMode::ReadWriteNew: flags |= O_RDWR | O_CREAT; break;
    case OpenMode::CreateWrite: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case OpenMode::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    default: return kNoFile;
  }
  // c_str() would end at an embedded zero byte, and a different, shorter path would be opened.
  if (path.empty() || path.find('\0') != std::string::npos) return kNoFile;
  int fd;
  do {
    fd = open(path.c_str(), flags, static_cast<mode_t>(permissions & 07777));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kNoFile;
  // A folder opens read-only on Linux, but it is not a file to read.
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    return kNoFile;
  }
  return fd;
}

bool FileClose(FileHandle file) {
  if (file < 0) return false;
  // After EINTR the descriptor is already released on Linux; closing again could hit another thread's file.
  return close(file) == 0 || errno == EINTR;
}

// Returns 0 at the end of the file. A short count is no error, and a request above kMaxTransfer is
// cut to it, so callers who need every byte must loop.
int64_t FileRead(FileHandle file, void* buffer, size_t count) {
  if (file < 0 || (buffer == nullptr && count > 0)) return -1;
  if (FaultInjected(file, false)) return -1;
  if (count > kMaxTransfer) count = kMaxTransfer;
  ssize_t got;
  do {
    got = read(file, buffer, count);
  } while (got < 0 && errno == EINTR);
  return got < 0 ? -1 : static_cast<int64_t>(got);
}

int64_t FileWrite(FileHandle file, const void* buffer, size_t count) {
  if (file < 0 || (buffer == nullptr && count > 0)) return -1;
  if (FaultInjected(file, true)) return -1;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  size_t done = 0;
  // A count of 0 returns 0 without a call to write. After an error the result is -1 even if
  // earlier pieces already reached the file.
  while (done < count) {
    size_t piece = count - done;
    if (piece > kMaxTransfer) piece = kMaxTransfer;
    ssize_t wrote = write(file, bytes + done, piece);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // A write that moves nothing would repeat forever.
    if (wrote == 0) return -1;
    done += static_cast<size_t>(wrote);
  }
  return static_cast<int64_t>(done);
}

// Writes the pieces back to back from offset without using or moving the file position. On false,
// part of the data may already be in the file.
bool FileWriteAt(FileHandle file, uint64_t offset, const FilePiece* pieces, size_t count) {
  if (file < 0 || (pieces == nullptr && count > 0)) return false;
  if (FaultInjected(file, true)) return false;
  // Writers gather a few pieces (a header and its payload): those stay off the heap.
  iovec few[8];
  std::vector<iovec> many;
  iovec* vectors = few;
  // More than eight pieces go to the heap; vectors points to whichever array is in use.
  if (count > std::size(few)) {
    many.resize(count);
    vectors = many.data();
  }
  size_t used = 0;
  for (size_t i = 0; i < count; ++i) {
    // Empty pieces are dropped, because a batch made only of them would write 0 bytes and be taken
    // for a failure below. A null pointer is therefore refused only when its size is not zero.
    if (pieces[i].size == 0) continue;
    if (pieces[i].data == nullptr) return false;
    vectors[used++] = {const_cast<void*>(pieces[i].data), pieces[i].size};
  }
  size_t first = 0;
  while (first < used) {
    // Checked on every pass, since offset grows with each write and must still fit the signed
    // off_t.
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
    // The system accepts at most IOV_MAX pieces per call; the rest wait for the next pass.
    const int pieceCount = static_cast<int>(std::min<size_t>(used - first, IOV_MAX));
    const ssize_t wrote = pwritev(file, vectors + first, pieceCount, static_cast<off_t>(offset));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (wrote == 0) return false;  // a write that moves nothing would repeat forever
    offset += static_cast<uint64_t>(wrote);
    // Drop what went; a piece written in part goes on from where it stopped.
    for (size_t left = static_cast<size_t>(wrote); left != 0;) {
      iovec& piece = vectors[first];
      // With pieces of 10 and 100 bytes and 40 written, the first pass takes 10 and moves first
      // on. The second takes 30, leaving 70 bytes that start 30 into the piece.
      const size_t take = std::min(left, piece.iov_len);
      piece.iov_base = static_cast<char*>(piece.iov_base) + take;
      piece.iov_len -= take;
      left -= take;
      if (piece.iov_len == 0) ++first;
    }
  }
  return true;
}

int64_t FileSeek(FileHandle file, int64_t offset, SeekFrom from) {
  if (file < 0) return -1;
  int whence;
  switch (from) {
    case SeekFrom::Begin: whence = SEEK_SET; break;
    case SeekFrom::Current: whence = SEEK_CUR; break;
    case SeekFrom::End: whence = SEEK_END; break;
    default: return -1;
  }
  off_t position = lseek(file, static_cast<off_t>(offset), whence);
  return position < 0 ? -1 : static_cast<int64_t>(position);
}

// A move by 0 from the current place reports the position without changing it.
int64_t FileTell(FileHandle file) { return FileSeek(file, 0, SeekFrom::Current); }

// Asks the descriptor for its size, so the file position stays where it was, unlike with a seek to
// the end.
int64_t FileSize(FileHandle file) {
  if (file < 0) return -1;
  struct stat info;
  if (fstat(file, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

bool FileSync(FileHandle file) {
  if (file < 0) return false;
  int result;
  do {
    result = fsync(file);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// Unlike FileSync, this may leave out metadata that is not needed to read the data back, such as
// the modification time.
bool FileDataSync(FileHandle file) {
  if (file < 0) return false;
  int result;
  do {
    result = fdatasync(file);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool FileSetPermissions(FileHandle file, unsigned permissions) {
  return file >= 0 && fchmod(file, static_cast<mode_t>(permissions & 07777)) == 0;
}

std::string FilePathOf(FileHandle file) {
  if (file < 0) return {};
  std::string link = "/proc/self/fd/" + std::to_string(file);
  std::vector<char> buffer(PATH_MAX);
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
    if (length <= 0) return {};
    // readlink adds no terminator and cuts silently, so a result that fills the buffer may be
    // incomplete. It is read again with twice the room, four attempts in all.
    if (static_cast<size_t>(length) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(length));
      // Pipes, sockets and anonymous files have names such as "pipe:[1234]", which are no paths.
      return path[0] == '/' ? path : std::string();
    }
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

// stat follows symbolic links, so a dangling link counts as missing. Anything other than a folder
// counts as a file here, devices and pipes included.
bool FileExists(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool DeleteFile(const std::string& path) { return !path.empty() && unlink(path.c_str()) == 0; }

// An existing file at the target is replaced in one step, so other processes see either the old or
// the new one. It fails across file systems.
bool RenameFile(const std::string& from, const std::string& to) {
  return !from.empty() && !to.empty() && rename(from.c_str(), to.c_str()) == 0;
}

bool CreateDirectory(const std::string& path, unsigned permissions) {
  if (path.empty()) return false;
  if (mkdir(path.c_str(), static_cast<mode_t>(permissions & 07777)) == 0) return true;
  // Another thread or process may have made the folder first, which counts as success. A file of
  // that name does not.
  return errno == EEXIST && DirectoryExists(path);
}

bool CreateDirectories(const std::string& path, unsigned permissions) {
  if (path.empty()) return false;
  if (DirectoryExists(path)) return true;
  // Every prefix that ends before a '/' is a parent; each missing one is made in turn, the folder itself last.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    // Skips the empty part of a doubled slash. For /a//b/c the loop makes /a and /a//b, and the
    // last line makes the whole path. The search starts at 1, so the root is never tried.
    if (path[slash - 1] == '/') continue;
    std::string parent = path.substr(0, slash);
    if (!CreateDirectory(parent, permissions)) return false;
  }
  return CreateDirectory(path, permissions);
}

bool SetCurrentDirectory(const std::string& path) { return !path.empty() && chdir(path.c_str()) == 0; }

std::string CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    // ERANGE alone means the buffer was too small; any other error would not go away with more
    // room.
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

// A null hook turns the checks off again.
void SetFileFaultHook(FileFaultHook hook) { g_faultHook.store(hook, std::memory_order_release); }

}  // namespace platform
