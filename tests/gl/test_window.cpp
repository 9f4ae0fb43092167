// Platform windows for the OpenGL tests.
#include "tests/gl/test_window.h"

#include "platform/surface.h"
#include "platform/window.h"

namespace {

constexpr const char* kClassName = "PomlyGLTestWindow";
// A parent handle of another process, as a client's window is: the engine draws into children of those.
constexpr platform::HWND kClientWindow = 0xFFFFFD10u;

}  // namespace

TestWindow::TestWindow(int32_t width, int32_t height) {
  platform::WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = platform::DefWindowProc;
  windowClass.lpszClassName = kClassName;
  platform::RegisterClassEx(windowClass);  // 0 once registered: the class stays
  m_handle = platform::CreateWindowEx(0, kClassName, "gl", platform::WS_CHILD, 0, 0, width, height, kClientWindow);
}

TestWindow::~TestWindow() {
  if (m_handle != 0) platform::DestroyWindow(m_handle);
}

bool TestWindow::ReadSurface(std::vector<uint32_t>* pixels, int32_t* width, int32_t* height) const {
  platform::SurfaceReader reader;
  return reader.Open(m_handle) && reader.ReadFrame(pixels, width, height, nullptr);
}
