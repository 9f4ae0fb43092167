// The X11 display path under Xvfb: presented frames show in the bound X11 window, X11 input becomes messages.
#include "platform/x11/x11_display.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/input_state.h"
#include "platform/message_queue.h"
#include "platform/pointer_routing.h"
#include "platform/surface.h"
#include "platform/window.h"
#include "tests/platform_x11/xvfb_server.h"

// Last: Xlib's macros (None, Bool, Status) would bend the declarations above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

namespace {

using namespace platform;

struct Case {
  const char* name;
  std::vector<std::string> serverArguments;
  bool sharedMemory;
};

void PrintTo(const Case& value, std::ostream* out) { *out << value.name; }

class X11DisplayTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!pomly_test::XvfbServer::Installed()) {
      GTEST_SKIP() << "SKIPPED LOUDLY: " << pomly_test::XvfbServer::kProgram
                   << " is missing because scripts/install-deps could not install xvfb; the X11 display path is "
                      "not tested here";
    }
    ASSERT_TRUE(m_server.Start(GetParam().serverArguments));
    ASSERT_TRUE(x11::OpenDisplay(m_server.Name()));
    EXPECT_EQ(x11::UsesSharedMemory(), GetParam().sharedMemory);
    m_own = XOpenDisplay(m_server.Name().c_str());
    ASSERT_NE(m_own, nullptr);
    WNDCLASSEX windowClass;
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = DefWindowProc;
    windowClass.lpszClassName = "X11TestClass";
    RegisterClassEx(windowClass);
    m_window = CreateWindowEx(0, "X11TestClass", "x", WS_POPUP, 0, 0, 64, 48, 0);
    ASSERT_NE(m_window, 0u);
    // The host's window, as a browser or viewer would make it, at a known place on the screen.
    m_native = XCreateSimpleWindow(m_own, DefaultRootWindow(m_own), kLeft, kTop, 64, 48, 0, 0, 0);
    XMapWindow(m_own, m_native);
    XSync(m_own, False);
    ASSERT_TRUE(x11::BindWindow(m_window, m_native));
    DrainMessages();
  }
  void TearDown() override {
    if (m_window != 0) DestroyWindow(m_window);
    x11::CloseDisplay();
    if (m_own != nullptr) XCloseDisplay(m_own);
  }

  // Takes messages until one matches, for at most 5 s; the others are dropped.
  bool WaitFor(UINT message, MSG* found) {
    for (int i = 0; i < 500; ++i) {
      MSG msg;
      while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        if (msg.message == message) {
          *found = msg;
          return true;
        }
      }
      SleepMs(10);
    }
    return false;
  }
  void DrainMessages() {
    XSync(m_own, False);
    SleepMs(50);
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  unsigned long PixelAt(int x, int y) {
    XImage* image = XGetImage(m_own, m_native, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0xDEAD;
    unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return pixel;
  }

  static constexpr int kLeft = 10;
  static constexpr int kTop = 20;
  pomly_test::XvfbServer m_server;
  ::Display* m_own = nullptr;
  HWND m_window = 0;
  Window m_native = 0;
};

TEST_P(X11DisplayTest, APresentedColourShowsInTheBoundWindow) {
  std::vector<uint32_t> picture(64 * 48, 0xFF3366CCu);
  picture[47 * 64 + 63] = 0xFF00FF00u;
  ASSERT_TRUE(PresentWindowSurface(m_window, picture.data(), 64, 48, 64 * 4));
  EXPECT_EQ(PixelAt(5, 5), 0x3366CCu);
  EXPECT_EQ(PixelAt(63, 47), 0x00FF00u);
  // Covered and uncovered again: the last frame is put back.
  Window cover = XCreateSimpleWindow(m_own, DefaultRootWindow(m_own), 0, 0, 200, 200, 0, 0, 0xFFFFFF);
  XMapRaised(m_own, cover);
  XSync(m_own, False);
  XDestroyWindow(m_own, cover);
  XSync(m_own, False);
  MSG paint;
  EXPECT_TRUE(WaitFor(WM_PAINT, &paint));
  EXPECT_EQ(PixelAt(5, 5), 0x3366CCu);
}

// The bound window shows the frames of its visible descendants where they lie, each clipped to its parent, over
// its own frame; a hidden child and what it draws stay out, and a child that goes leaves the window's own frame.
TEST_P(X11DisplayTest, TheFramesOfVisibleDescendantsShowWhereTheyLie) {
  const auto present = [](HWND hwnd, int width, int height, uint32_t colour) {
    std::vector<uint32_t> picture(static_cast<size_t>(width) * height, colour);
    return PresentWindowSurface(hwnd, picture.data(), width, height, static_cast<size_t>(width) * 4);
  };
  const auto child = [&](HWND parent, int x, int y, int width, int height, uint32_t style) {
    return CreateWindowEx(0, "X11TestClass", "c", WS_CHILD | style, x, y, width, height, parent);
  };
  ASSERT_TRUE(present(m_window, 64, 48, 0xFF0000FFu));
  const HWND red = child(m_window, 8, 6, 20, 10, WS_VISIBLE);
  const HWND green = child(red, 15, 5, 20, 20, WS_VISIBLE);  // reaches past red's right and bottom edges
  const HWND hidden = child(m_window, 40, 30, 10, 10, 0);
  ASSERT_TRUE(present(red, 20, 10, 0xFFFF0000u));
  ASSERT_TRUE(present(green, 20, 20, 0xFF00FF00u));
  ASSERT_TRUE(present(hidden, 10, 10, 0xFFFFFFFFu));
  const auto shows = [&](int x, int y, unsigned long colour) {
    for (int i = 0; i < 500 && PixelAt(x, y) != colour; ++i) SleepMs(10);
    return PixelAt(x, y) == colour;
  };
  EXPECT_TRUE(shows(10, 8, 0xFF0000u)) << std::hex << PixelAt(10, 8);
  EXPECT_TRUE(shows(25, 13, 0x00FF00u)) << std::hex << PixelAt(25, 13);
  EXPECT_EQ(PixelAt(30, 13), 0x0000FFu) << "green is clipped to red";
  EXPECT_EQ(PixelAt(25, 18), 0x0000FFu) << "green is clipped to red";
  EXPECT_EQ(PixelAt(45, 35), 0x0000FFu) << "a hidden child is not shown";
  EXPECT_EQ(PixelAt(2, 2), 0x0000FFu);
  // The window's own next frame keeps its children over it; a child that goes leaves the frame beneath.
  ASSERT_TRUE(present(m_window, 64, 48, 0xFF808080u));
  EXPECT_EQ(PixelAt(10, 8), 0xFF0000u);
  EXPECT_EQ(PixelAt(2, 2), 0x808080u);
  ShowWindow(hidden, SW_SHOW);
  EXPECT_TRUE(shows(45, 35, 0xFFFFFFu));
  DestroyWindow(red);
  EXPECT_TRUE(shows(10, 8, 0x808080u));
  EXPECT_EQ(PixelAt(25, 13), 0x808080u);
  DestroyWindow(hidden);
}

TEST_P(X11DisplayTest, ButtonsWheelKeysAndSizeBecomeMessages) {
  XTestFakeMotionEvent(m_own, DefaultScreen(m_own), kLeft + 17, kTop + 9, 0);
  XTestFakeButtonEvent(m_own, 1, True, 0);
  XSync(m_own, False);
  MSG msg;
  ASSERT_TRUE(WaitFor(WM_LBUTTONDOWN, &msg));
  EXPECT_EQ(msg.hwnd, m_window);
  EXPECT_EQ(msg.lParam, MAKELPARAM(17, 9));
  EXPECT_EQ(msg.wParam & MK_LBUTTON, MK_LBUTTON);
  EXPECT_NE(GetAsyncKeyState(VK_LBUTTON) & 0x8000, 0);
  XTestFakeButtonEvent(m_own, 1, False, 0);
  XTestFakeButtonEvent(m_own, 1, True, 0);  // a second click at once: the class takes double clicks
  XTestFakeButtonEvent(m_own, 1, False, 0);
  XSync(m_own, False);
  ASSERT_TRUE(WaitFor(WM_LBUTTONUP, &msg));
  EXPECT_EQ(msg.wParam & MK_LBUTTON, 0u);
  ASSERT_TRUE(WaitFor(WM_LBUTTONDBLCLK, &msg));
  EXPECT_EQ(msg.lParam, MAKELPARAM(17, 9));
  ASSERT_TRUE(WaitFor(WM_LBUTTONUP, &msg));
  EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON), 0);

  XTestFakeButtonEvent(m_own, 3, True, 0);
  XTestFakeButtonEvent(m_own, 3, False, 0);
  XTestFakeButtonEvent(m_own, 4, True, 0);
  XTestFakeButtonEvent(m_own, 4, False, 0);
  XSync(m_own, False);
  ASSERT_TRUE(WaitFor(WM_RBUTTONDOWN, &msg));
  ASSERT_TRUE(WaitFor(WM_MOUSEWHEEL, &msg));
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(msg.wParam), WHEEL_DELTA);
  EXPECT_EQ(msg.lParam, MAKELPARAM(kLeft + 17, kTop + 9));  // the wheel gives the screen position

  KeyCode a = XKeysymToKeycode(m_own, XK_a);
  XTestFakeKeyEvent(m_own, a, True, 0);
  XTestFakeKeyEvent(m_own, a, False, 0);
  XSync(m_own, False);
  ASSERT_TRUE(WaitFor(WM_CHAR, &msg));
  EXPECT_EQ(msg.wParam, static_cast<WPARAM>('a'));

  XResizeWindow(m_own, m_native, 80, 60);
  XSync(m_own, False);
  ASSERT_TRUE(WaitFor(WM_SIZE, &msg));
  EXPECT_EQ(msg.lParam, MAKELPARAM(80, 60));
  RECT client;
  ASSERT_TRUE(GetClientRect(m_window, &client));
  EXPECT_EQ(client, (RECT{0, 0, 80, 60}));
}

TEST_P(X11DisplayTest, ADestroyedWindowIsUnboundAndFramesOfOthersDoNotReachIt) {
  HWND other = CreateWindowEx(0, "X11TestClass", "o", WS_POPUP, 0, 0, 64, 48, 0);
  std::vector<uint32_t> picture(64 * 48, 0xFFABCDEFu);
  ASSERT_TRUE(PresentWindowSurface(other, picture.data(), 64, 48, 64 * 4));
  EXPECT_EQ(PixelAt(5, 5), 0u);  // still the host's black
  DestroyWindow(other);
  ASSERT_TRUE(DestroyWindow(m_window));
  EXPECT_EQ(x11::BoundWindow(m_window), 0u);
  m_window = 0;
  EXPECT_FALSE(x11::BindWindow(0xFFFFFA00u, m_native));  // not a window of ours
}

// Whether the cursor the server shows now has any pixel that is not transparent.
bool CursorDrawn(::Display* display) {
  XFixesCursorImage* image = XFixesGetCursorImage(display);
  if (image == nullptr) return false;
  bool drawn = false;
  for (int i = 0; i < image->width * image->height; ++i) drawn = drawn || (image->pixels[i] >> 24) != 0;
  XFree(image);
  return drawn;
}

TEST_P(X11DisplayTest, PointerInputReachesTheChildUnderItTheWindowFollowsItsPlaceAndTheCursorHides) {
  // A child inside the bound window takes the pointer over it, and keeps it through a drag that leaves it.
  const HWND child = CreateWindowEx(0, "X11TestClass", "c", WS_CHILD | WS_VISIBLE, 8, 4, 20, 20, m_window);
  ASSERT_NE(child, 0u);
  XTestFakeMotionEvent(m_own, DefaultScreen(m_own), kLeft + 10, kTop + 6, 0);
  XTestFakeButtonEvent(m_own, 1, True, 0);
  XTestFakeMotionEvent(m_own, DefaultScreen(m_own), kLeft + 60, kTop + 40, 0);
  XTestFakeButtonEvent(m_own, 1, False, 0);
  XTestFakeButtonEvent(m_own, 4, True, 0);
  XTestFakeButtonEvent(m_own, 4, False, 0);
  XSync(m_own, False);
  MSG msg;
  ASSERT_TRUE(WaitFor(WM_LBUTTONDOWN, &msg));
  EXPECT_EQ(msg.hwnd, child);
  EXPECT_EQ(msg.lParam, MAKELPARAM(2, 2));
  ASSERT_TRUE(WaitFor(WM_LBUTTONUP, &msg));
  EXPECT_EQ(msg.hwnd, child);
  EXPECT_EQ(msg.lParam, MAKELPARAM(52, 36));
  ASSERT_TRUE(WaitFor(WM_MOUSEWHEEL, &msg));
  EXPECT_EQ(msg.hwnd, m_window) << "the wheel stays with the window that has the focus";
  DestroyWindow(child);

  // The window stands where its native window is, and follows it.
  RECT rect;
  ASSERT_TRUE(GetWindowRect(m_window, &rect));
  EXPECT_EQ(rect, (RECT{kLeft, kTop, kLeft + 64, kTop + 48}));
  XMoveWindow(m_own, m_native, kLeft + 50, kTop);
  XSync(m_own, False);
  for (int i = 0; i < 500 && GetWindowRect(m_window, &rect) && rect.left != kLeft + 50; ++i) SleepMs(10);
  EXPECT_EQ(rect, (RECT{kLeft + 50, kTop, kLeft + 114, kTop + 48}));

  // Hidden while the show count is below 0, over the bound window.
  XTestFakeMotionEvent(m_own, DefaultScreen(m_own), kLeft + 70, kTop + 10, 0);
  XSync(m_own, False);
  ASSERT_TRUE(CursorDrawn(m_own));
  ShowCursor(false);
  for (int i = 0; i < 500 && CursorDrawn(m_own); ++i) SleepMs(10);
  EXPECT_FALSE(CursorDrawn(m_own));
  ShowCursor(true);
  for (int i = 0; i < 500 && !CursorDrawn(m_own); ++i) SleepMs(10);
  EXPECT_TRUE(CursorDrawn(m_own));
}

// Moves that arrive while the display's thread is busy (here: handing the first move to a child of another
// process, whose connection is slow) are passed on as one move to where the pointer went last.
TEST_P(X11DisplayTest, MovesThatPiledUpAreOneMoveToWhereThePointerWentLast) {
  constexpr HWND kForeign = 0xFFFFFE20u;
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  std::vector<LPARAM> moves;
  ASSERT_TRUE(SetWindowRoute(kForeign, [&](const MSG& msg) {
    std::unique_lock<std::mutex> hold(lock);
    if (msg.message != WM_MOUSEMOVE) return true;
    moves.push_back(msg.lParam);
    entered = true;
    changed.notify_all();
    changed.wait(hold, [&] { return released; });
    return true;
  }));
  // The other process's child covers the whole window.
  ASSERT_TRUE(PostMessage(m_window, kChildPlacedMessage, kForeign, MAKELPARAM(0, 0)));
  ASSERT_TRUE(PostMessage(m_window, kChildSizedMessage, kForeign, MAKELPARAM(64, 48)));
  ASSERT_TRUE(PostMessage(m_window, kChildShownMessage, kForeign, 1));
  XTestFakeMotionEvent(m_own, DefaultScreen(m_own), kLeft + 1, kTop + 1, 0);
  XSync(m_own, False);
  {
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(5), [&] { return entered; }));
  }
  for (int i = 0; i < 100; ++i) XTestFakeMotionEvent(m_own, DefaultScreen(m_own), kLeft + 2 + i % 40, kTop + 2, 0);
  XTestFakeMotionEvent(m_own, DefaultScreen(m_own), kLeft + 50, kTop + 30, 0);
  XSync(m_own, False);
  SleepMs(200);
  {
    std::lock_guard<std::mutex> hold(lock);
    released = true;
    changed.notify_all();
  }
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (!moves.empty() && moves.back() == MAKELPARAM(50, 30)) break;
    }
    SleepMs(10);
  }
  std::lock_guard<std::mutex> hold(lock);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back(), MAKELPARAM(50, 30));
  EXPECT_LE(moves.size(), 3u) << "the first move, then the last of those that piled up";
  RemoveWindowRoute(kForeign);
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, X11DisplayTest,
    ::testing::Values(Case{"SharedMemory", {}, true}, Case{"PlainImages", {"-extension", "MIT-SHM"}, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
