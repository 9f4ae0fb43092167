// Pointer routing: the deepest visible child under the pointer, children of another process reached through their
// route, the capture of a pressed button, the wheel left with the window it was posted to, and the notices a child
// and its parent in another process exchange.
#include "platform/pointer_routing.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/message_queue.h"
#include "platform/window.h"

namespace {

using namespace platform;

const char kClass[] = "PointerRoutingTestClass";
// A handle no block of this process holds: a window of another process.
constexpr HWND kForeign = 0xFFFFFE10u;

struct Landing {
  HWND hwnd = 0;
  int x = 0;
  int y = 0;
  bool operator==(const Landing& other) const { return hwnd == other.hwnd && x == other.x && y == other.y; }
};

std::ostream& operator<<(std::ostream& out, const Landing& landing) {
  return out << "window " << landing.hwnd << " at " << landing.x << "," << landing.y;
}

LPARAM At(int x, int y) { return MAKELPARAM(static_cast<uint32_t>(x), static_cast<uint32_t>(y)); }

class PointerRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSEX windowClass;
    windowClass.lpfnWndProc = DefWindowProc;
    windowClass.lpszClassName = kClass;
    RegisterClassEx(windowClass);
    // root 200x200; a: (10,10) 100x100 with b: (20,30) 40x40 inside; a hidden window over all of root; a window
    // that is destroyed; and a child of another process at (120,10) 60x60.
    root = CreateWindowEx(0, kClass, "root", 0, 0, 0, 200, 200, 0);
    a = Child(root, 10, 10, 100, 100, true);
    b = Child(a, 20, 30, 40, 40, true);
    hidden = Child(root, 0, 0, 200, 200, false);
    const HWND gone = Child(root, 150, 150, 40, 40, true);
    ASSERT_TRUE(DestroyWindow(gone));
    ASSERT_TRUE(SetWindowRoute(kForeign, [this](const MSG& msg) {
      routed.push_back(msg);
      return true;
    }));
    // What the other process tells root through its connection when it makes its window there.
    ASSERT_TRUE(PostMessage(root, kChildPlacedMessage, kForeign, At(120, 10)));
    ASSERT_TRUE(PostMessage(root, kChildSizedMessage, kForeign, At(60, 60)));
    ASSERT_TRUE(PostMessage(root, kChildShownMessage, kForeign, 1));
    ASSERT_TRUE(PostMessage(root, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, 0), static_cast<LPARAM>(kForeign)));
    MSG msg;
    EXPECT_TRUE(PeekMessage(&msg, root, WM_PARENTNOTIFY, WM_PARENTNOTIFY, PM_REMOVE));
    EXPECT_FALSE(PeekMessage(&msg, root, kChildPlacedMessage, kParentOriginMessage, PM_REMOVE))
        << "the notices are the window layer's alone";
    routed.clear();
  }
  void TearDown() override {
    RemoveWindowRoute(kForeign);
    DestroyWindow(root);
  }
  static HWND Child(HWND parent, int x, int y, int w, int h, bool visible) {
    return CreateWindowEx(0, kClass, "", WS_CHILD | (visible ? WS_VISIBLE : 0), x, y, w, h, parent);
  }
  // Posts to root and answers where the message landed.
  Landing Post(UINT message, WPARAM wParam, int x, int y) {
    routed.clear();
    if (!PostMessage(root, message, wParam, At(x, y))) return Landing{};
    MSG msg;
    if (PeekMessage(&msg, 0, message, message, PM_REMOVE)) {
      return Landing{msg.hwnd, GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
    }
    if (routed.size() == 1 && routed[0].message == message) {
      return Landing{routed[0].hwnd, GET_X_LPARAM(routed[0].lParam), GET_Y_LPARAM(routed[0].lParam)};
    }
    return Landing{};
  }

  HWND root = 0, a = 0, b = 0, hidden = 0;
  std::vector<MSG> routed;
};

TEST_F(PointerRoutingTest, TheDeepestVisibleChildUnderThePointerGetsItInItsOwnCoordinates) {
  const struct {
    int x, y;
    Landing expected;
    const char* why;
  } cases[] = {
      {35, 45, {b, 5, 5}, "a child of a child"},
      {15, 15, {a, 5, 5}, "beside the grandchild"},
      {5, 150, {root, 5, 150}, "the hidden window over everything is passed over"},
      {160, 160, {root, 160, 160}, "a destroyed child is passed over"},
      {130, 20, {kForeign, 10, 10}, "a child of another process, through its route"},
      {179, 69, {kForeign, 59, 59}, "its last pixel"},
      {180, 70, {root, 180, 70}, "right and bottom edges are outside"},
      {-3, 250, {root, -3, 250}, "outside every window the window posted to keeps it"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(Post(WM_MOUSEMOVE, 0, test.x, test.y), test.expected) << test.why;
  }
  // The wheel stays with the window it was posted to (the one with the keyboard focus), position untouched.
  EXPECT_EQ(Post(WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 35, 45), (Landing{root, 35, 45}));
}

TEST_F(PointerRoutingTest, APressedButtonKeepsThePointerWithItsWindowUntilTheLastButtonIsUp) {
  // A drag from b out of every window: b keeps the moves and the release, in its own coordinates.
  EXPECT_EQ(Post(WM_LBUTTONDOWN, MK_LBUTTON, 35, 45), (Landing{b, 5, 5}));
  EXPECT_EQ(Post(WM_MOUSEMOVE, MK_LBUTTON, 250, -20), (Landing{b, 220, -60}));
  EXPECT_EQ(Post(WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON, 130, 20), (Landing{b, 100, -20})) << "a second button";
  EXPECT_EQ(Post(WM_LBUTTONUP, MK_RBUTTON, 130, 20), (Landing{b, 100, -20})) << "one button still down";
  EXPECT_EQ(Post(WM_RBUTTONUP, 0, 130, 20), (Landing{b, 100, -20}));
  EXPECT_EQ(Post(WM_MOUSEMOVE, 0, 130, 20), (Landing{kForeign, 10, 10})) << "released: under the pointer again";

  // The same across processes: the child of the other process keeps a drag that leaves it.
  EXPECT_EQ(Post(WM_LBUTTONDOWN, MK_LBUTTON, 130, 20), (Landing{kForeign, 10, 10}));
  EXPECT_EQ(Post(WM_MOUSEMOVE, MK_LBUTTON, 15, 15), (Landing{kForeign, -105, 5}));
  EXPECT_EQ(Post(WM_LBUTTONUP, 0, 15, 15), (Landing{kForeign, -105, 5}));
  EXPECT_EQ(Post(WM_MOUSEMOVE, 0, 15, 15), (Landing{a, 5, 5}));

  // A window that goes away mid-drag gets nothing more; the pointer finds what is under it.
  const HWND brief = Child(root, 0, 120, 50, 50, true);
  EXPECT_EQ(Post(WM_LBUTTONDOWN, MK_LBUTTON, 10, 130), (Landing{brief, 10, 10}));
  ASSERT_TRUE(DestroyWindow(brief));
  EXPECT_EQ(Post(WM_MOUSEMOVE, MK_LBUTTON, 10, 130), (Landing{root, 10, 130}));
  Post(WM_LBUTTONUP, 0, 10, 130);
}

TEST_F(PointerRoutingTest, AChildOfAnotherProcessFollowsWhatItsProcessSays) {
  ASSERT_TRUE(PostMessage(root, kChildPlacedMessage, kForeign, At(0, 100)));
  EXPECT_EQ(Post(WM_MOUSEMOVE, 0, 5, 105), (Landing{kForeign, 5, 5})) << "moved over a";
  ASSERT_TRUE(PostMessage(root, kChildShownMessage, kForeign, 0));
  EXPECT_EQ(Post(WM_MOUSEMOVE, 0, 5, 105), (Landing{root, 5, 105})) << "hidden";
  ASSERT_TRUE(PostMessage(root, kChildShownMessage, kForeign, 1));
  // Gone: its process said so. Nothing is sent to the handle any more, route or not.
  ASSERT_TRUE(PostMessage(root, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, 0), static_cast<LPARAM>(kForeign)));
  EXPECT_EQ(Post(WM_MOUSEMOVE, 0, 5, 105), (Landing{root, 5, 105}));
  EXPECT_TRUE(routed.empty());
  // A notice naming a window of this process is no child of another process.
  ASSERT_TRUE(PostMessage(root, kChildPlacedMessage, a, At(0, 0)));
  ASSERT_TRUE(PostMessage(root, kChildSizedMessage, a, At(200, 200)));
  ASSERT_TRUE(PostMessage(root, kChildShownMessage, a, 1));
  EXPECT_EQ(Post(WM_MOUSEMOVE, 0, 35, 45), (Landing{b, 5, 5}));
}

// The other process went without saying its window is gone (its connection ended): the child goes with its route,
// so it neither covers the parent nor holds a place that a later child needs.
TEST_F(PointerRoutingTest, AChildWhoseRouteWentIsForgottenAndLeavesItsPlaceFree) {
  EXPECT_EQ(Post(WM_LBUTTONDOWN, MK_LBUTTON, 130, 20), (Landing{kForeign, 10, 10})) << "a drag starts in it";
  RemoveWindowRoute(kForeign);
  EXPECT_EQ(Post(WM_LBUTTONUP, 0, 130, 20), (Landing{root, 130, 20})) << "the drag ends with the route";
  EXPECT_EQ(Post(WM_LBUTTONDOWN, MK_LBUTTON, 130, 20), (Landing{root, 130, 20})) << "a click reaches the parent";
  Post(WM_LBUTTONUP, 0, 130, 20);
  // A late notice from the gone process makes no place again.
  ASSERT_TRUE(PostMessage(root, kChildShownMessage, kForeign, 1));
  EXPECT_EQ(Post(WM_MOUSEMOVE, 0, 130, 20), (Landing{root, 130, 20}));

  // More children come and go this way than a window keeps at once; the newest is still reached.
  for (HWND other = kForeign + 1; other <= kForeign + kMaxForeignChildren + 4; ++other) {
    ASSERT_TRUE(SetWindowRoute(other, [this](const MSG& msg) {
      routed.push_back(msg);
      return true;
    }));
    ASSERT_TRUE(PostMessage(root, kChildPlacedMessage, other, At(120, 10)));
    ASSERT_TRUE(PostMessage(root, kChildSizedMessage, other, At(60, 60)));
    ASSERT_TRUE(PostMessage(root, kChildShownMessage, other, 1));
    EXPECT_EQ(Post(WM_MOUSEMOVE, 0, 130, 20), (Landing{other, 10, 10})) << other - kForeign;
    RemoveWindowRoute(other);
  }
}

// The other side: a window of this process inside a parent of another process.
TEST(PointerRoutingChild, AChildTellsItsParentWhereItIsAndLearnsWhereTheParentIs) {
  WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = DefWindowProc;
  windowClass.lpszClassName = kClass;
  RegisterClassEx(windowClass);
  std::vector<MSG> routed;
  ASSERT_TRUE(SetWindowRoute(kForeign, [&](const MSG& msg) {
    routed.push_back(msg);
    return true;
  }));
  const HWND child = CreateWindowEx(0, kClass, "", WS_CHILD | WS_VISIBLE, 4, 6, 30, 20, kForeign, 3);
  ASSERT_NE(child, 0u);
  const auto seen = [&] {
    std::vector<std::string> lines;
    for (const MSG& msg : routed) {
      lines.push_back(std::to_string(msg.message) + " " + std::to_string(msg.wParam) + " " +
                      std::to_string(msg.lParam));
    }
    routed.clear();
    return lines;
  };
  const auto line = [](UINT message, WPARAM wParam, LPARAM lParam) {
    return std::to_string(message) + " " + std::to_string(wParam) + " " + std::to_string(lParam);
  };
  EXPECT_EQ(seen(), (std::vector<std::string>{line(kChildPlacedMessage, child, At(4, 6)),
                                              line(kChildSizedMessage, child, At(30, 20)),
                                              line(kChildShownMessage, child, 1),
                                              line(WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, 3), child)}));
  ASSERT_TRUE(SetWindowPos(child, 0, 8, 9, 31, 21, 0));
  EXPECT_EQ(seen(), (std::vector<std::string>{line(kChildPlacedMessage, child, At(8, 9)),
                                              line(kChildSizedMessage, child, At(31, 21)),
                                              line(kChildShownMessage, child, 1)}));

  // The parent says where it is on the screen; a notice from anyone else's window changes nothing.
  ASSERT_TRUE(PostMessage(child, kParentOriginMessage, kForeign, At(100, 50)));
  ASSERT_TRUE(PostMessage(child, kParentOriginMessage, kForeign + 1, At(900, 900)));
  RECT rect;
  ASSERT_TRUE(GetWindowRect(child, &rect));
  EXPECT_EQ(rect, (RECT{108, 59, 139, 80}));
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, child, kChildPlacedMessage, kParentOriginMessage, PM_REMOVE))
      << "the notices are not queued";

  // Pointer input that arrives for it from the parent's process is its own.
  ASSERT_TRUE(PostMessage(child, WM_LBUTTONDOWN, MK_LBUTTON, At(3, 4)));
  ASSERT_TRUE(PeekMessage(&msg, child, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE));
  EXPECT_EQ(msg.lParam, At(3, 4));
  ASSERT_TRUE(PostMessage(child, WM_LBUTTONUP, 0, At(3, 4)));
  ASSERT_TRUE(PeekMessage(&msg, child, WM_LBUTTONUP, WM_LBUTTONUP, PM_REMOVE));

  ASSERT_TRUE(DestroyWindow(child));
  EXPECT_EQ(seen(), (std::vector<std::string>{line(WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, 3), child)}));
  RemoveWindowRoute(kForeign);
}

}  // namespace
