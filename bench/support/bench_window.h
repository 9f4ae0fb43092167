// The window a rendering benchmark draws in: a child window of a class of its own, of the frame's size, under the
// parent handle the benchmark gives.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window.h"

namespace bench_support {

// Registers the class and makes the window; 0 when it cannot be made.
inline platform::HWND MakeBenchWindow(const std::string& className, int width, int height, platform::HWND parent) {
  platform::WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = platform::DefWindowProc;
  windowClass.lpszClassName = className;
  platform::RegisterClassEx(windowClass);
  return platform::CreateWindowEx(0, className, "bench", platform::WS_CHILD, 0, 0, width, height, parent);
}

}  // namespace bench_support
