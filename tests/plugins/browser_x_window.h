// A browser's X window under an Xvfb server of the test's own: what a browser on X11 hands a windowed plug-in
// (an X window id, and the display behind ws_info). Xlib stays inside the .cpp: its macros would bend the
// platform's declarations.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/platform_x11/xvfb_server.h"

namespace plugin_test {

class BrowserXWindow {
 public:
  BrowserXWindow() = default;
  ~BrowserXWindow();
  BrowserXWindow(const BrowserXWindow&) = delete;
  BrowserXWindow& operator=(const BrowserXWindow&) = delete;

  // Starts the server, opens the platform's display on it (as a plug-in in a browser finds DISPLAY) and makes
  // a shown window of the size. False when any step fails.
  bool Start(int width, int height);
  unsigned long Native() const { return m_window; }
  void* Display() const { return m_display; }
  // Resizes the window as the page's layout would.
  void Resize(int width, int height);
  // The colour the server shows at the window's centre as 0xRRGGBB; -1 when it cannot be read.
  int64_t CentreColour();
  // The colours of one row of the window, 0xRRGGBB each; empty when it cannot be read.
  std::vector<uint32_t> Row(int y);
  // The user's hand, through XTest: the pointer to (x, y) of the window, a button pressed or released.
  void MovePointer(int x, int y);
  void Button(unsigned int button, bool press);
  // Moves the window on the screen, as the browser's page scrolling or its window moving would.
  void MoveTo(int x, int y);
  // Whether the cursor the server shows now has a pixel that is not transparent.
  bool CursorDrawn();
  // What the server shows in the whole window, 0xRRGGBB per pixel, top row first; empty when it cannot be read.
  std::vector<uint32_t> Pixels();
  int Width() const { return m_width; }
  int Height() const { return m_height; }

 private:
  pomly_test::XvfbServer m_server;
  void* m_display = nullptr;  // the browser's own connection
  unsigned long m_window = 0;
  int m_width = 0;
  int m_height = 0;
};

}  // namespace plugin_test
