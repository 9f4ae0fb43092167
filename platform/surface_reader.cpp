// Reading a window's surface from any process of the user: only whole frames, never past the mapped file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/surface.h"
#include "platform/surface_layout.h"

namespace platform {

using namespace surface_layout;

struct SurfaceReader::Mapping {
  void* base = MAP_FAILED;
  size_t bytes = 0;
  ~Mapping() {
    if (base != MAP_FAILED) munmap(base, bytes);
  }
};

SurfaceReader::SurfaceReader() = default;
SurfaceReader::~SurfaceReader() = default;

bool SurfaceReader::Open(HWND hwnd) {
  m_mapping.reset();
  std::string path = WindowSurfacePath(hwnd);
  if (path.empty()) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat info;
  // Only a surface of this user's own making, whole: anything else is not read.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
      static_cast<uint64_t>(info.st_size) != kFileBytes) {
    close(fd);
    return false;
  }
  auto mapping = std::make_unique<Mapping>();
  mapping->bytes = kFileBytes;
  mapping->base = mmap(nullptr, kFileBytes, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (mapping->base == MAP_FAILED) return false;
  const auto* header = static_cast<const Header*>(mapping->base);
  if (std::memcmp(header->magic, kMagic, sizeof kMagic) != 0 || header->version != kVersion ||
      header->slotBytes != kSlotBytes) {
    return false;
  }
  m_mapping = std::move(mapping);
  return true;
}

bool SurfaceReader::ReadFrame(std::vector<uint32_t>* pixels, int32_t* width, int32_t* height, uint64_t* frame) {
  if (!m_mapping || pixels == nullptr) return false;
  auto* header = static_cast<Header*>(m_mapping->base);
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    uint64_t before = header->sequence.load(std::memory_order_acquire);
    uint64_t k = before / 2;  // the newest whole frame
    if (k == 0) return false;
    int slot = static_cast<int>(k & 1);
    // The sizes come from another process: bounded here, so the copy stays inside the slot whatever they say.
    uint32_t w = std::min<uint32_t>(header->slots[slot].width.load(std::memory_order_relaxed), kMaxSurfaceDimension);
    uint32_t h = std::min<uint32_t>(header->slots[slot].height.load(std::memory_order_relaxed), kMaxSurfaceDimension);
    pixels->resize(static_cast<size_t>(w) * h);
    if (!pixels->empty()) std::memcpy(pixels->data(), SlotPixels(m_mapping->base, slot), pixels->size() * 4);
    std::atomic_thread_fence(std::memory_order_acquire);
    uint64_t after = header->sequence.load(std::memory_order_relaxed);
    if (after >= 2 * k + 3) continue;  // the writer came round to this slot again while it was copied
    if (width != nullptr) *width = static_cast<int32_t>(w);
    if (height != nullptr) *height = static_cast<int32_t>(h);
    if (frame != nullptr) *frame = k;
    return true;
  }
  return false;
}

uint64_t SurfaceReader::NewestFrame() const {
  if (!m_mapping) return 0;
  const auto* header = static_cast<const Header*>(m_mapping->base);
  return header->sequence.load(std::memory_order_acquire) / 2;
}

}  // namespace platform
