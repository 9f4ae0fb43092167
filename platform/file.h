// Files and folders: open, read, write, seek, size, delete, folder creation and the current directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// An open file. -1 is "no file".
using FileHandle = int;
constexpr FileHandle kNoFile = -1;

enum class OpenMode {
  Read,          // existing file, read only
  ReadWrite,     // existing file, read and write
  ReadWriteNew,  // read and write, created when missing, kept otherwise
  CreateWrite,   // created or truncated, write only
  Append,        // created when missing, every write at the end
  CreateNew,     // created, write only; fails when the name exists (links included)
};

// Opens a file; kNoFile on failure. New files get the given permission bits (0644 unless a caller says so;
// the log files use 0600).
FileHandle FileOpen(const std::string& path, OpenMode mode, unsigned permissions = 0644);
bool FileClose(FileHandle file);

// Reads up to count bytes at the current position; the number read, 0 at the end, -1 on failure.
int64_t FileRead(FileHandle file, void* buffer, size_t count);
// Writes all count bytes (retrying short writes); the number written, or -1 on failure.
int64_t FileWrite(FileHandle file, const void* buffer, size_t count);

// One piece of a gathered write.
struct FilePiece {
  const void* data;
  size_t size;
};
// Writes the pieces one after another from offset on, in one call where the system allows (retrying short
// writes); the file position does not move. True when every byte was written.
bool FileWriteAt(FileHandle file, uint64_t offset, const FilePiece* pieces, size_t count);

enum class SeekFrom { Begin, Current, End };
// Moves the position; the new position, or -1 on failure.
int64_t FileSeek(FileHandle file, int64_t offset, SeekFrom from);
int64_t FileTell(FileHandle file);
// Size of the open file; -1 on failure.
int64_t FileSize(FileHandle file);
// Flushes written data to the disk.
bool FileSync(FileHandle file);
// Flushes written data, and only the metadata needed to read it back, to the disk.
bool FileDataSync(FileHandle file);
// Sets the permission bits exactly (the process's file-creation mask does not apply).
bool FileSetPermissions(FileHandle file, unsigned permissions);
// Path the handle was opened with, as the system knows it now; empty when it cannot be told.
std::string FilePathOf(FileHandle file);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool DeleteFile(const std::string& path);
// Replaces to with from in one step.
bool RenameFile(const std::string& from, const std::string& to);
// Creates one folder; true when it exists afterwards.
bool CreateDirectory(const std::string& path, unsigned permissions = 0755);
// Creates the folder and every missing parent; true when it exists afterwards.
bool CreateDirectories(const std::string& path, unsigned permissions = 0755);
bool SetCurrentDirectory(const std::string& path);
std::string CurrentDirectory();

// Test hook: while set, every FileRead and FileWrite asks it first and fails (-1) when it answers false.
using FileFaultHook = bool (*)(FileHandle file, bool isWrite);
void SetFileFaultHook(FileFaultHook hook);

// Closes the handle when it goes out of scope.
class UniqueFile {
 public:
  UniqueFile() = default;
  explicit UniqueFile(FileHandle file) : m_file(file) {}
  ~UniqueFile() { Reset(); }
  UniqueFile(UniqueFile&& other) noexcept : m_file(other.Release()) {}
  UniqueFile& operator=(UniqueFile&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFile(const UniqueFile&) = delete;
  UniqueFile& operator=(const UniqueFile&) = delete;

  FileHandle Get() const { return m_file; }
  bool IsOpen() const { return m_file != kNoFile; }
  FileHandle Release() {
    FileHandle f = m_file;
    m_file = kNoFile;
    return f;
  }
  void Reset(FileHandle file = kNoFile) {
    if (m_file != kNoFile) FileClose(m_file);
    m_file = file;
  }

 private:
  FileHandle m_file = kNoFile;
};

}  // namespace platform
