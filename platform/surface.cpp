// Window surfaces: per window a bounded BGRA picture in shared memory, named by the window handle, read whole.
#include "platform/surface.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/background_release.h"
#include "platform/runtime_folder.h"
#include "platform/session_file.h"
#include "platform/surface_layout.h"
#include "platform/window_table.h"

namespace platform {

using namespace surface_layout;

namespace {

std::atomic<PresentObserver*> g_observer{nullptr};

}  // namespace

namespace detail {

class SurfaceWriter {
 public:
  SurfaceWriter(std::string path, void* base, int fd) : m_path(std::move(path)), m_base(base), m_fd(fd) {}
  // The name goes at once, so that a reader never finds a surface whose window is gone. The mapping and the lock
  // go on the release thread: taking down a mapping of this size takes milliseconds, and the window may go on the
  // main thread.
  ~SurfaceWriter() {
    unlink(m_path.c_str());
    ReleaseInBackground([base = m_base, fd = m_fd] {
      munmap(base, kFileBytes);
      close(fd);
    });
  }
  SurfaceWriter(const SurfaceWriter&) = delete;
  SurfaceWriter& operator=(const SurfaceWriter&) = delete;

  Header* Head() { return static_cast<Header*>(m_base); }
  void* Base() { return m_base; }
  std::mutex mutex;  // one present at a time
  uint64_t frame = 0;

 private:
  std::string m_path;
  void* m_base;
  int m_fd;  // holds the file's shared lock, which tells that its writer lives
};

namespace {

// Builds the surface file under a temporary name and renames it into place, so a reader never maps a header that is
// still being written. Null when any step fails.
std::shared_ptr<SurfaceWriter> BuildSurface(const std::string& path) {
  const std::string temporary = path + ".new";
  unlink(temporary.c_str());
  int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  // The lock is held as long as the writer lives, and goes with its process however that ends: a surface whose
  // lock is free was left by a process that died.
  void* base = MAP_FAILED;
  if (flock(fd, LOCK_SH | LOCK_NB) == 0 && ftruncate(fd, static_cast<off_t>(kFileBytes)) == 0) {
    base = mmap(nullptr, kFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (base == MAP_FAILED) {
    close(fd);
    unlink(temporary.c_str());
    return nullptr;
  }
  Header* header = new (base) Header;
  std::memcpy(header->magic, kMagic, sizeof kMagic);
  header->version = kVersion;
  header->maxWidth = kMaxSurfaceDimension;
  header->maxHeight = kMaxSurfaceDimension;
  header->slotBytes = kSlotBytes;
  header->sequence.store(0, std::memory_order_release);
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    munmap(base, kFileBytes);
    close(fd);
    unlink(temporary.c_str());
    return nullptr;
  }
  return std::make_shared<SurfaceWriter>(path, base, fd);
}

}  // namespace

std::shared_ptr<SurfaceWriter> CreateSurfaceWriter(HWND hwnd) {
  const std::string path = WindowSurfacePath(hwnd);
  if (path.empty()) return nullptr;
  // A clean-up that found the temporary unlocked (this process stalled between making it and locking it) may
  // hold it or have removed it: the surface is built again under a fresh temporary.
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (std::shared_ptr<SurfaceWriter> writer = BuildSurface(path)) return writer;
  }
  return nullptr;
}

bool WriteSurfaceFrame(SurfaceWriter& writer, HWND hwnd, const uint32_t* pixels, int32_t width, int32_t height,
                       size_t strideBytes, int32_t frameWidth, int32_t frameHeight) {
  frameWidth = std::clamp(frameWidth, 0, kMaxSurfaceDimension);
  frameHeight = std::clamp(frameHeight, 0, kMaxSurfaceDimension);
  std::lock_guard<std::mutex> lock(writer.mutex);
  Header* header = writer.Head();
  uint64_t k = writer.frame + 1;
  int slot = static_cast<int>(k & 1);
  header->sequence.store(2 * k - 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  uint32_t* target = SlotPixels(writer.Base(), slot);
  int32_t copyWidth = pixels != nullptr ? std::clamp(width, 0, frameWidth) : 0;
  int32_t copyHeight = pixels != nullptr ? std::clamp(height, 0, frameHeight) : 0;
  for (int32_t y = 0; y < frameHeight; ++y) {
    uint32_t* row = target + static_cast<size_t>(y) * static_cast<size_t>(frameWidth);
    int32_t covered = 0;
    if (y < copyHeight) {
      const auto* source = reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(pixels) +
                                                             static_cast<size_t>(y) * strideBytes);
      std::memcpy(row, source, static_cast<size_t>(copyWidth) * 4);
      covered = copyWidth;
    }
    std::fill(row + covered, row + frameWidth, 0xFF000000u);
  }
  header->slots[slot].width.store(static_cast<uint32_t>(frameWidth), std::memory_order_relaxed);
  header->slots[slot].height.store(static_cast<uint32_t>(frameHeight), std::memory_order_relaxed);
  header->sequence.store(2 * k, std::memory_order_release);
  writer.frame = k;
  // Still under the writer's lock: the slot is not written again before the display has taken the frame.
  PresentObserver* observer = g_observer.load(std::memory_order_acquire);
  if (observer != nullptr) observer->OnPresent(hwnd, target, frameWidth, frameHeight);
  return true;
}

}  // namespace detail

namespace {

// The window's surface, made on first use, and its client size; null for an unknown window.
std::shared_ptr<detail::SurfaceWriter> SurfaceOf(HWND hwnd, int32_t* width, int32_t* height, bool create) {
  detail::WindowTable& table = detail::Windows();
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    auto record = detail::FindLocked(table, hwnd);
    if (!record) return nullptr;
    *width = record->width;
    *height = record->height;
    if (record->surface || !create) return record->surface;
  }
  // Made unlocked (it touches files); a window that went meanwhile takes the new surface with it.
  std::shared_ptr<detail::SurfaceWriter> made = detail::CreateSurfaceWriter(hwnd);
  if (!made) return nullptr;
  std::lock_guard<std::mutex> lock(table.mutex);
  auto record = detail::FindLocked(table, hwnd);
  if (!record) return nullptr;
  if (!record->surface) record->surface = made;
  *width = record->width;
  *height = record->height;
  return record->surface;
}

}  // namespace

bool PresentWindowSurface(HWND hwnd, const uint32_t* pixels, int32_t width, int32_t height, size_t strideBytes) {
  if (pixels != nullptr && width > 0 && strideBytes < static_cast<size_t>(width) * 4) return false;
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
  auto writer = SurfaceOf(hwnd, &frameWidth, &frameHeight, true);
  if (!writer) return false;
  return detail::WriteSurfaceFrame(*writer, hwnd, pixels, width, height, strideBytes, frameWidth, frameHeight);
}

uint64_t WindowSurfaceFrame(HWND hwnd) {
  int32_t width = 0;
  int32_t height = 0;
  auto writer = SurfaceOf(hwnd, &width, &height, false);
  if (!writer) return 0;
  std::lock_guard<std::mutex> lock(writer->mutex);
  return writer->frame;
}

void NotifyWindowGone(HWND hwnd) {
  PresentObserver* observer = g_observer.load(std::memory_order_acquire);
  if (observer != nullptr) observer->OnWindowGone(hwnd);
}

std::string WindowSurfacePath(HWND hwnd) {
  std::string folder = PrivateRuntimeFolder("surfaces");
  if (folder.empty()) return {};
  return folder + "/" + std::to_string(hwnd);
}

size_t RemoveDeadSurfaces() {
  const std::string folder = PrivateRuntimeFolder("surfaces");
  if (folder.empty()) return 0;
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return 0;
  // A writer locks its temporary a moment after it made it, so a temporary that young may belong to a writer that
  // lives; even a moment's lock of ours would fail that writer's. Its age is read before anything else.
  constexpr time_t kTemporaryGraceSeconds = 10;
  const auto oldEnough = [](const struct stat& info) {
    return info.st_mtime + kTemporaryGraceSeconds < std::time(nullptr);
  };
  size_t removed = 0;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    const bool temporary = name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0;
    struct stat named{};
    if (lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) continue;
    if (temporary && !oldEnough(named)) continue;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat held{};
    // Removed only while this descriptor holds the lock, and only when the name still gives the file locked, so
    // that a surface made anew under the same name is left alone. A live writer holds a shared lock on its surface
    // as long as it lives, so the exclusive one is had only on what a dead process left.
    if (fstat(fd, &held) == 0 && held.st_ino == named.st_ino && held.st_dev == named.st_dev &&
        (!temporary || oldEnough(held)) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        lstat(path.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev &&
        unlink(path.c_str()) == 0) {
      ++removed;
    }
    close(fd);
  }
  closedir(directory);
  return removed;
}

void SetPresentObserver(PresentObserver* observer) { g_observer.store(observer, std::memory_order_release); }

}  // namespace platform
