// A browser's X window under an Xvfb server of the test's own.
#include "tests/plugins/browser_x_window.h"

#include "platform/x11/x11_display.h"

// Last: Xlib's macros (None, Bool, Status) would bend the declarations above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

namespace plugin_test {

namespace {

::Display* Connection(void* display) { return static_cast<::Display*>(display); }

}  // namespace

// Both connections, the platform layer's and this one, are closed in the body, before the m_server
// member is destroyed.
BrowserXWindow::~BrowserXWindow() {
  platform::x11::CloseDisplay();
  if (m_display != nullptr) {
    if (m_window != 0) XDestroyWindow(Connection(m_display), m_window);
    XCloseDisplay(Connection(m_display));
  }
}

bool BrowserXWindow::Start(int width, int height) {
  // The platform layer and this class each open a connection to the same server, so the window is
  // foreign to the code under test, as a browser's is.
  if (!m_server.Start() || !platform::x11::OpenDisplay(m_server.Name())) return false;
  m_display = XOpenDisplay(m_server.Name().c_str());
  if (m_display == nullptr) return false;
  ::Display* display = Connection(m_display);
  m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, 0, 0);
  XMapWindow(display, m_window);
  // Waits until the server has handled the creation and mapping. Without it, the other connection
  // could name a window the server does not know yet.
  XSync(display, False);
  m_width = width;
  m_height = height;
  return m_window != 0;
}

void BrowserXWindow::Resize(int width, int height) {
  XResizeWindow(Connection(m_display), m_window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(Connection(m_display), False);
  // CentreColour, Row and Pixels take their extent from these, so they must follow the window's
  // size.
  m_width = width;
  m_height = height;
}

int64_t BrowserXWindow::CentreColour() {
  XImage* image = XGetImage(Connection(m_display), m_window, m_width / 2, m_height / 2, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return -1;
  // The mask keeps 24 bits, so a colour is never negative and cannot be mistaken for the -1 of a
  // failed read.
  const int64_t colour = static_cast<int64_t>(XGetPixel(image, 0, 0) & 0xFFFFFF);
  XDestroyImage(image);
  return colour;
}

std::vector<uint32_t> BrowserXWindow::Row(int y) {
  std::vector<uint32_t> row;
  XImage* image = XGetImage(Connection(m_display), m_window, 0, y, static_cast<unsigned>(m_width), 1, AllPlanes,
                            ZPixmap);
  if (image == nullptr) return row;
  for (int x = 0; x < m_width; ++x) row.push_back(static_cast<uint32_t>(XGetPixel(image, x, 0) & 0xFFFFFF));
  XDestroyImage(image);
  return row;
}

void BrowserXWindow::MovePointer(int x, int y) {
  ::Display* display = Connection(m_display);
  int rootX = 0;
  int rootY = 0;
  Window child = 0;
  // The faked motion takes root coordinates. With the window at (100, 50), the point (10, 20)
  // becomes (110, 70).
  XTranslateCoordinates(display, m_window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
  XTestFakeMotionEvent(display, DefaultScreen(display), rootX, rootY, 0);
  XSync(display, False);
}

// Acts wherever the pointer is, so call MovePointer first. A click takes two calls, a press and a
// release.
void BrowserXWindow::Button(unsigned int button, bool press) {
  XTestFakeButtonEvent(Connection(m_display), button, press ? True : False, 0);
  XSync(Connection(m_display), False);
}

void BrowserXWindow::MoveTo(int x, int y) {
  XMoveWindow(Connection(m_display), m_window, x, y);
  XSync(Connection(m_display), False);
}

bool BrowserXWindow::CursorDrawn() {
  XFixesCursorImage* image = XFixesGetCursorImage(Connection(m_display));
  if (image == nullptr) return false;
  bool drawn = false;
  // Each pixel is ARGB with alpha in the top 8 bits; one pixel that is not fully transparent is
  // enough.
  for (int i = 0; i < image->width * image->height; ++i) drawn = drawn || (image->pixels[i] >> 24) != 0;
  XFree(image);
  return drawn;
}

// Row after row from the top: in a window 320 wide, the pixel at x 5, y 2 has index 2 * 320 + 5 =
// 645. Empty when the image cannot be read.
std::vector<uint32_t> BrowserXWindow::Pixels() {
  XImage* image = XGetImage(Connection(m_display), m_window, 0, 0, static_cast<unsigned>(m_width),
                            static_cast<unsigned>(m_height), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  std::vector<uint32_t> pixels;
  pixels.reserve(static_cast<size_t>(m_width) * static_cast<size_t>(m_height));
  for (int y = 0; y < m_height; ++y) {
    for (int x = 0; x < m_width; ++x) pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
  }
  XDestroyImage(image);
  return pixels;
}

}  // namespace plugin_test
