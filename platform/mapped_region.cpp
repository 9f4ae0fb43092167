// Shared read/write mappings of open files (mmap), reserving disk blocks for them (posix_fallocate), and early
// writeback of written ranges (sync_file_range).
#include "platform/mapped_region.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace platform {

namespace {

std::atomic<FileReserveFaultHook> g_reserveFaultHook{nullptr};

}  // namespace

int FileReserve(FileHandle file, uint64_t size) {
  if (FileReserveFaultHook hook = g_reserveFaultHook.load()) {
    if (int error = hook(file, size)) return error;
  }
  if (size == 0) return 0;  // nothing to reserve; posix_fallocate refuses a zero length
  if (size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return EFBIG;
  // posix_fallocate reports through its result, not errno; EINTR can come from a signal during a long reserve.
  int error;
  do {
    error = posix_fallocate(file, 0, static_cast<off_t>(size));
  } while (error == EINTR);
  return error;
}

int FileStartWriteback(FileHandle file, uint64_t offset, uint64_t size) {
  if (size == 0) return 0;
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  if (offset > limit || size > limit - offset) return EINVAL;
  return sync_file_range(file, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE) == 0
             ? 0
             : errno;
}

void SetFileReserveFaultHook(FileReserveFaultHook hook) { g_reserveFaultHook.store(hook); }

MappedRegion::~MappedRegion() { Unmap(); }

MappedRegion::MappedRegion(MappedRegion&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

MappedRegion& MappedRegion::operator=(MappedRegion&& other) noexcept {
  if (this != &other) {
    Unmap();
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
  }
  return *this;
}

int MappedRegion::Map(FileHandle file, uint64_t size) {
  Unmap();
  if (size == 0) return EINVAL;
  if (size > std::numeric_limits<size_t>::max()) return ENOMEM;
  void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  if (p == MAP_FAILED) return errno;
  m_data = static_cast<uint8_t*>(p);
  m_size = size;
  return 0;
}

void MappedRegion::Unmap() {
  if (m_data == nullptr) return;
  munmap(m_data, static_cast<size_t>(m_size));
  m_data = nullptr;
  m_size = 0;
}

int MappedRegion::Flush() {
  if (m_data == nullptr) return 0;
  return msync(m_data, static_cast<size_t>(m_size), MS_SYNC) == 0 ? 0 : errno;
}

std::string MappingErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r may answer a static text instead of filling the buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string("error ") + std::to_string(error);
}

}  // namespace platform
