// The window surfaces of the session as the engine program's tests read them: which windows hold a frame of a
// given size, the number of the newest frame presented to one, and waiting for one to be drawn.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/surface.h"
#include "tests/engine_server/engine_program.h"

namespace server_test {

// Calls `visit(window, width, height, frame)` for every window surface of the session that holds a frame.
template <typename Visit>
void ForEachSurface(Visit visit) {
  const std::filesystem::path folder = std::filesystem::path(platform::WindowSurfacePath(1)).parent_path();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const unsigned long handle = std::strtoul(entry.path().filename().c_str(), nullptr, 10);
    if (handle == 0) continue;
    platform::SurfaceReader reader;
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
    uint64_t frame = 0;
    if (!reader.Open(static_cast<platform::HWND>(handle)) || !reader.ReadFrame(&pixels, &width, &height, &frame)) {
      continue;
    }
    visit(static_cast<platform::HWND>(handle), width, height, frame);
  }
}

// The windows whose surface holds a frame of width x height. The engine's other painting windows (its hidden
// log window) have surfaces of other sizes.
inline std::set<platform::HWND> SurfacesOfSize(int32_t width, int32_t height) {
  std::set<platform::HWND> handles;
  ForEachSurface([&](platform::HWND hwnd, int32_t w, int32_t h, uint64_t) {
    if (w == width && h == height) handles.insert(hwnd);
  });
  return handles;
}

// Every surface of the session as "window: width x height, frame n", for a failure's message.
inline std::string SurfaceSizes() {
  std::string text;
  ForEachSurface([&](platform::HWND hwnd, int32_t w, int32_t h, uint64_t frame) {
    text += std::to_string(hwnd) + ": " + std::to_string(w) + " x " + std::to_string(h) + ", frame " +
            std::to_string(frame) + "; ";
  });
  return text.empty() ? "none" : text;
}

// The number of the newest frame presented to the window; 0 when none.
inline uint64_t NewestFrame(platform::HWND hwnd) {
  platform::SurfaceReader reader;
  std::vector<uint32_t> pixels;
  int32_t width = 0, height = 0;
  uint64_t frame = 0;
  if (!reader.Open(hwnd) || !reader.ReadFrame(&pixels, &width, &height, &frame)) return 0;
  return frame;
}

// The window of the given size the engine draws into, once two frames are in it; 0 when none came in a minute.
inline platform::HWND DrawnSurface(int32_t width, int32_t height) {
  platform::HWND drawn = 0;
  WaitUntil([&] {
    const auto surfaces = SurfacesOfSize(width, height);
    if (surfaces.size() == 1) drawn = *surfaces.begin();
    return drawn != 0 && NewestFrame(drawn) >= 2;
  });
  return drawn != 0 && NewestFrame(drawn) >= 2 ? drawn : 0;
}

}  // namespace server_test
