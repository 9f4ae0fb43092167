// Window surfaces: per window a bounded BGRA picture in shared memory, named by the window handle, read whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/messages.h"

namespace platform {

// No surface is wider or taller than this; larger pictures are clipped to it.
constexpr int32_t kMaxSurfaceDimension = 4096;

// The file of a window's surface in the runtime folder (mode 0600); empty when the folder cannot be made.
std::string WindowSurfacePath(HWND hwnd);

// Copies a BGRA picture (top row first, strideBytes apart) into the surface of a window of this process, making
// the surface on first use. The frame takes the window's client size: the picture is placed at (0, 0), clipped,
// and what it does not cover is black. Readers see the frame once it is whole. False for an unknown window or a
// surface that cannot be made.
bool PresentWindowSurface(HWND hwnd, const uint32_t* pixels, int32_t width, int32_t height, size_t strideBytes);

// Number of the last frame presented to a window of this process (0 before the first).
uint64_t WindowSurfaceFrame(HWND hwnd);

// What a display shows presented frames in: installed by the display layer, called after every present with the
// frame as readers see it, and when a window goes away.
class PresentObserver {
 public:
  virtual ~PresentObserver() = default;
  virtual void OnPresent(HWND hwnd, const uint32_t* pixels, int32_t width, int32_t height) = 0;
  virtual void OnWindowGone(HWND hwnd) = 0;
};
// Installs the observer (null removes it). The caller keeps it alive until it is removed.
void SetPresentObserver(PresentObserver* observer);

// Reads the surface of a window of any process of the user.
class SurfaceReader {
 public:
  SurfaceReader();
  ~SurfaceReader();
  SurfaceReader(const SurfaceReader&) = delete;
  SurfaceReader& operator=(const SurfaceReader&) = delete;

  // Maps the window's surface file; false when it does not exist (nothing presented yet) or is not a surface.
  bool Open(HWND hwnd);
  // Copies the newest whole frame; false when none has been presented or no whole frame could be had.
  bool ReadFrame(std::vector<uint32_t>* pixels, int32_t* width, int32_t* height, uint64_t* frame);
  // Number of the newest whole frame (0 before the first or when nothing is open), without copying it.
  uint64_t NewestFrame() const;

 private:
  struct Mapping;
  std::unique_ptr<Mapping> m_mapping;
};

// Removes the surfaces that processes which have ended left in the runtime folder (a writer holds its surface's
// lock while it lives, so a live process's surfaces are never touched, and a temporary a writer may still be
// building is neither locked nor removed: only one some seconds old). Answers how many went.
size_t RemoveDeadSurfaces();

// Tells the display that a window is gone (the window layer calls it).
void NotifyWindowGone(HWND hwnd);

namespace detail {
// The shared memory of one window's surface; the window's record holds it, and its end removes the file.
class SurfaceWriter;
std::shared_ptr<SurfaceWriter> CreateSurfaceWriter(HWND hwnd);
bool WriteSurfaceFrame(SurfaceWriter& writer, HWND hwnd, const uint32_t* pixels, int32_t width, int32_t height,
                       size_t strideBytes, int32_t frameWidth, int32_t frameHeight);
}  // namespace detail

}  // namespace platform
