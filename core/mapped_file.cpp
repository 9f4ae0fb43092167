// One file of the data directory mapped read/write into memory, held under an exclusive lock, and grown on request.
#include "core/mapped_file.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <thread>
#include <utility>

#include "core/data_directory.h"
#include "core/logger.h"
#include "core/text_convert.h"
#include "platform/clock.h"
#include "platform/file_lock.h"

namespace {

constexpr uint32_t kMemoryMapError = 103;
constexpr const char* kModule = "MemMap";

// Failures go to the console (while it is on) and always to the main log file, where an unattended engine's
// operator finds why the scene cache was given up.
void LogFailure(const std::string& detail) {
  if (auto* l = JEX_Logger::Instance()) {
    l->Log(kModule, kMemoryMapError, "%s", detail.c_str());
    l->LogToFile(kModule, kMemoryMapError, "%s", detail.c_str());
  }
}

std::string CurrentThreadNumber() {
  std::ostringstream text;
  text << std::this_thread::get_id();
  return text.str();
}

// Opens the file for reading and writing, created when missing, and takes its exclusive lock; an open that finds
// the lock taken is closed again at once, so it never holds the file.
platform::UniqueFile OpenLocked(const std::string& path) {
  platform::UniqueFile file(platform::FileOpen(path, platform::OpenMode::ReadWriteNew, 0600));
  if (!file.IsOpen()) return {};
  if (platform::TryLockFileExclusive(file.Get()) != platform::FileLockResult::Locked) return {};
  return file;
}

}  // namespace

MemoryMapped::MemoryMapped() : m_mappingName("JexMappedFile" + CurrentThreadNumber()), m_useDataDirectory(true) {}

MemoryMapped::MemoryMapped(std::string folder)
    : m_mappingName("JexMappedFile" + CurrentThreadNumber()), m_folder(std::move(folder)), m_useDataDirectory(false) {}

MemoryMapped::~MemoryMapped() { Close(); }

void MemoryMapped::SetOpenRetry(uint32_t tries, uint32_t delayMs) {
  m_openTries = tries;
  m_retryDelayMs = delayMs;
}

void MemoryMapped::Close() {
  m_region.Unmap();
  m_file.Reset();
  m_size = 0;
  m_pendingLow = UINT64_MAX;
  m_pendingHigh = 0;
  m_pendingBytes = 0;
}

int MemoryMapped::CreateMemMappedFile(const std::u16string& name, uint32_t size) {
  Close();
  m_name = name;
  std::string path = (m_useDataDirectory ? DataDirectory() : m_folder) + WideToUtf8(name);
  if (name.empty()) {
    LogFailure("MemoryMapped::CreateMemMappedFile: no file name given in " + path);
    return 0;
  }

  for (uint32_t attempt = 0; attempt < m_openTries; ++attempt) {
    if (attempt != 0) platform::SleepMs(m_retryDelayMs);
    m_file = OpenLocked(path);
    if (m_file.IsOpen()) break;
  }
  if (!m_file.IsOpen()) {
    LogFailure("MemoryMapped::CreateMemMappedFile: cannot open and lock " + path + " within " +
               std::to_string(m_openTries) + " tries");
    return 0;
  }

  int64_t fileSize = platform::FileSize(m_file.Get());
  if (fileSize < 0 || static_cast<uint64_t>(fileSize) > std::numeric_limits<uint32_t>::max()) {
    // A file this large was never written by this class; mapping only part of it would hide that.
    m_file.Reset();
    LogFailure("Create/Open FileMapping: " + path + ": " + (fileSize < 0 ? "size unknown" : "larger than 4 GiB"));
    return -1;
  }
  uint32_t mapSize = std::max(size, static_cast<uint32_t>(fileSize));

  int error = platform::FileReserve(m_file.Get(), mapSize);
  if (error == 0) error = m_region.Map(m_file.Get(), mapSize);
  if (error != 0) {
    m_file.Reset();
    LogFailure("Create/Open FileMapping: " + path + ": " + platform::MappingErrorText(error));
    return -1;
  }
  m_size = mapSize;
  return 1;
}

int MemoryMapped::Grow() {
  uint64_t doubled = static_cast<uint64_t>(m_size) * 2;
  if (doubled > std::numeric_limits<uint32_t>::max()) {
    LogFailure("MemoryMapped::Grow: " + WideToUtf8(m_name) + " cannot pass 4 GiB");
    return -1;
  }
  return CreateMemMappedFile(m_name, static_cast<uint32_t>(doubled));
}

int MemoryMapped::Reopen(uint32_t size) { return CreateMemMappedFile(m_name, size); }

bool MemoryMapped::WriteAt(uint32_t offset, const platform::FilePiece* pieces, size_t count) {
  if (!m_region.IsMapped()) return false;
  uint64_t end = offset;
  for (size_t i = 0; i < count; ++i) end += pieces[i].size;
  if (end > m_size) return false;
  if (!platform::FileWriteAt(m_file.Get(), offset, pieces, count)) return false;
  m_pendingLow = std::min<uint64_t>(m_pendingLow, offset);
  m_pendingHigh = std::max(m_pendingHigh, end);
  m_pendingBytes += end - offset;
  if (m_pendingBytes >= kWritebackStep) {
    // Only a head start: whether or not it is taken, Flush writes and waits for everything.
    platform::FileStartWriteback(m_file.Get(), m_pendingLow, m_pendingHigh - m_pendingLow);
    m_pendingLow = UINT64_MAX;
    m_pendingHigh = 0;
    m_pendingBytes = 0;
  }
  return true;
}

// Stores into a shared file mapping dirty the file's own cached pages (the system tracks them as it tracks
// written ones), so one data sync of the file covers both kinds of change; a separate msync would only wait for
// the disk a second time.
bool MemoryMapped::Flush() {
  m_pendingLow = UINT64_MAX;
  m_pendingHigh = 0;
  m_pendingBytes = 0;
  return !m_region.IsMapped() || platform::FileDataSync(m_file.Get());
}
