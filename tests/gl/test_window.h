// Platform windows for the OpenGL tests: a window to draw into and the picture its surface holds.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/messages.h"

// A child window of the given client size, destroyed with the object.
class TestWindow {
 public:
  TestWindow(int32_t width, int32_t height);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  platform::HWND Handle() const { return m_handle; }
  // The newest frame of the window's surface, BGRA top row first; false when none was presented.
  bool ReadSurface(std::vector<uint32_t>* pixels, int32_t* width = nullptr, int32_t* height = nullptr) const;

 private:
  platform::HWND m_handle = 0;
};
