// File layer: the importer's file calls with their failure lines, whole-file reads and thread start/join.
#include "core/file_layer.h"

#include <new>

#include "core/chunk_reader.h"
#include "core/logger.h"

namespace {

// Wraps the platform's file calls so that a failure leaves a numbered log line and comes back as a
// plain value: no handle, false, 0 or -1. Most failure lines name the file by asking the open
// handle for its path, so they must be logged before the handle is closed. ReadWholeFile stands
// apart: it opens and closes its own file and logs only the size limit.
constexpr const char* kModule = "Platform";

// Checks the console switch first because the name lookup makes platform calls that would be
// wasted on a line Log drops.
void LogPlatformFailure(uint32_t code, platform::FileHandle file) {
  JEX_Logger* logger = JEX_Logger::Instance();
  if (logger == nullptr || !logger->ConsoleEnabled()) return;
  logger->Log(kModule, code, "File: %s", FileNameFromHandle(file).c_str());
}

}  // namespace

platform::FileHandle PlatformCreateFile(const std::string& path) {
  const platform::FileHandle file = platform::FileOpen(path, platform::OpenMode::CreateWrite);
  if (file == platform::kNoFile) {
    if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Log(kModule, 120, "File %s", path.c_str());
  }
  return file;
}

bool PlatformCloseFile(platform::FileHandle file) {
  // The name can only be asked for while the handle is open; it is wanted only for a failure line.
  JEX_Logger* logger = JEX_Logger::Instance();
  const std::string name = (logger != nullptr && logger->ConsoleEnabled()) ? FileNameFromHandle(file) : std::string();
  if (platform::FileClose(file)) return true;
  if (logger != nullptr) logger->Log(kModule, 121, "File: %s", name.c_str());
  return false;
}

uint32_t PlatformReadFile(platform::FileHandle file, void* buffer, uint32_t count) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const int64_t got = platform::FileRead(file, bytes + done, count - done);
    if (got < 0) {
      LogPlatformFailure(119, file);
      // Bytes already read are not reported: if 60 of 100 arrive and the next read fails, the
      // result is 0 although the buffer has changed.
      return 0;
    }
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  return done;
}

uint32_t PlatformReadZipData(platform::FileHandle file, void* buffer, uint32_t count) {
  JEX_ChunkReader* reader = JEX_ChunkReader::Instance();
  // A missing chunk reader counts as a failed read and is logged the same way.
  if (reader != nullptr && reader->Read(file, buffer, count)) return count;
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    logger->Log(kModule, 114, "File Handle : %.8X", static_cast<unsigned>(file));
  }
  return 0;
}

int64_t PlatformTell(platform::FileHandle file) {
  const int64_t position = platform::FileTell(file);
  if (position < 0) {
    LogPlatformFailure(116, file);
    return -1;
  }
  return position;
}

int64_t PlatformFileSize(platform::FileHandle file) {
  const int64_t size = platform::FileSize(file);
  if (size < 0) {
    LogPlatformFailure(115, file);
    return -1;
  }
  return size;
}

bool LogFileWriteError(platform::FileHandle file) {
  LogPlatformFailure(118, file);
  return false;
}

bool LogFileSeekError(platform::FileHandle file) {
  LogPlatformFailure(117, file);
  return false;
}

std::string FileNameFromHandle(platform::FileHandle file) {
  // Calls the platform directly: PlatformFileSize would log its own failure, which asks for the
  // name again and would recurse without end.
  if (platform::FileSize(file) <= 0) return std::string();
  return platform::FilePathOf(file);
}

size_t ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  out.clear();
  platform::UniqueFile file(platform::FileOpen(path, platform::OpenMode::Read));
  if (!file.IsOpen()) return 0;
  const int64_t size = platform::FileSize(file.Get());
  if (size <= 0) return 0;
  // Tested before the resize, so an oversized file costs no allocation.
  if (size > kMaxWholeFileSize) {
    if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Log(kModule, 115, "File: %s", path.c_str());
    return 0;
  }
  try {
    out.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    out.clear();
    return 0;
  }
  size_t done = 0;
  // Reads no further than the size measured above, so bytes added to the file meanwhile are left
  // out.
  while (done < out.size()) {
    const int64_t got = platform::FileRead(file.Get(), out.data() + done, out.size() - done);
    if (got < 0) {
      out.clear();
      return 0;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  // Drops the zero-filled tail: with 1000 bytes measured and 600 read before the end, out keeps
  // 600.
  out.resize(done);
  return done;
}

bool StartThread(platform::Thread& thread, const std::string& name, std::function<void()> body) {
  return thread.Start(name, std::move(body));
}

void JoinThread(platform::Thread& thread) { thread.Join(); }
