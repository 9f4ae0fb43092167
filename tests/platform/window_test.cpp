// Windows: classes, creation and destruction, child geometry, subclassing, user data and repainting.
#include "platform/window.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/message_queue.h"

namespace {

using namespace platform;

// Exercises the windowing calls by sending each test window's messages through a procedure that
// records them in a global list, then comparing that list and the calls' answers with what is
// expected. The fixture registers the shared class and clears the list before each test. A test
// creates a window, often clears the list again to drop the creation messages, acts, and reads
// what was recorded. The globals also steer the procedure: the answer to WM_CREATE is set before a
// window is created, and the creation parameter is read back afterwards.
struct Event {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Event> g_events;
// What LoggingProc answers to WM_CREATE: 0 lets the creation go on, -1 refuses the window.
LRESULT g_createAnswer = 0;
void* g_createParam = nullptr;

LRESULT LoggingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Recorded before it is handled, so even a window refused in WM_CREATE leaves its handle in the
  // list.
  g_events.push_back({hwnd, message, wParam, lParam});
  if (message == WM_CREATE) {
    // lParam points to the CREATESTRUCT only while WM_CREATE is handled, so the parameter is
    // copied out here.
    g_createParam = reinterpret_cast<const CREATESTRUCT*>(lParam)->lpCreateParams;
    return g_createAnswer;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// A subclass keeps the previous procedure in the user data and, as subclasses do, puts it back in WM_NCDESTROY.
LONG_PTR g_replacedInNcDestroy = 0;
LRESULT SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Read on entry and kept in a local, so the final call still reaches the previous procedure
  // after WM_NCDESTROY has swapped it back.
  auto previous = reinterpret_cast<WNDPROC>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  // The added 100 shows that the answer passed through the subclass: the default answer 0 comes
  // back as 100.
  if (message == WM_USER + 1) return 100 + CallWindowProc(previous, hwnd, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    // The call answers the procedure it replaces, which the test compares with SubclassProc.
    g_replacedInNcDestroy = SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
  }
  return CallWindowProc(previous, hwnd, message, wParam, lParam);
}

const char kClass[] = "WindowTestClass";

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSEX windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = LoggingProc;
    windowClass.lpszClassName = kClass;
    // The answer is not checked: when an earlier test in the same process has registered the
    // class, this call answers 0 and the existing registration serves.
    RegisterClassEx(windowClass);
    g_events.clear();
    g_createAnswer = 0;
  }
  // Keeps the order of arrival but drops other windows' messages, so parent and child can be
  // checked apart.
  std::vector<UINT> MessagesOf(HWND hwnd) const {
    std::vector<UINT> messages;
    for (const Event& event : g_events) {
      if (event.hwnd == hwnd) messages.push_back(event.message);
    }
    return messages;
  }
};

TEST_F(WindowTest, ClassesAreRegisteredOnceAndNamedWithoutCase) {
  WNDCLASSEX again;
  again.lpfnWndProc = DefWindowProc;
  again.lpszClassName = "windowtestclass";
  EXPECT_EQ(RegisterClassEx(again), 0);  // exists: the first registration stays
  WNDCLASSEX info;
  ASSERT_TRUE(GetClassInfoEx("WINDOWTESTCLASS", &info));
  EXPECT_EQ(info.lpfnWndProc, LoggingProc);
  WNDCLASSEX nameless;
  nameless.lpfnWndProc = DefWindowProc;
  EXPECT_EQ(RegisterClassEx(nameless), 0);
  EXPECT_EQ(CreateWindowEx(0, "NoSuchClass", "", 0, 0, 0, 1, 1, 0), 0u);
}

TEST_F(WindowTest, CreationSendsCreateThenSizeAndMinusOneUndoesIt) {
  int param = 5;
  HWND window = CreateWindowEx(0, kClass, "w", 0, 3, 4, 30, 40, 0, 0, &param);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(g_createParam, &param);
  EXPECT_EQ(MessagesOf(window), (std::vector<UINT>{WM_CREATE, WM_SIZE}));
  // WM_SIZE packs the width in the low word and the height in the high word: 40 * 65536 + 30 =
  // 2621470.
  EXPECT_EQ(g_events.back().lParam, MAKELPARAM(30, 40));
  EXPECT_TRUE(DestroyWindow(window));

  g_createAnswer = -1;
  g_events.clear();
  EXPECT_EQ(CreateWindowEx(0, kClass, "refused", 0, 0, 0, 1, 1, 0), 0u);
  ASSERT_FALSE(g_events.empty());
  // CreateWindowEx answered 0, so the refused window's handle can only be taken from its first
  // recorded message.
  HWND refused = g_events.front().hwnd;
  EXPECT_FALSE(IsWindow(refused));
  EXPECT_EQ(MessagesOf(refused).back(), WM_NCDESTROY);
}

TEST_F(WindowTest, ChildGeometryFollowsItsParentAndResizesSendSize) {
  HWND parent = CreateWindowEx(0, kClass, "parent", WS_POPUP, 100, 50, 400, 300, 0);
  HWND child = CreateWindowEx(0, kClass, "child", WS_CHILD, 10, 20, 80, 60, parent);
  ASSERT_NE(child, 0u);
  EXPECT_EQ(GetParent(child), parent);
  RECT rect;
  ASSERT_TRUE(GetClientRect(child, &rect));
  EXPECT_EQ(rect, (RECT{0, 0, 80, 60}));
  ASSERT_TRUE(GetWindowRect(child, &rect));
  // Child positions count from the parent: left 100 + 10 = 110, top 50 + 20 = 70, then right 110 +
  // 80 = 190 and bottom 70 + 60 = 130.
  EXPECT_EQ(rect, (RECT{110, 70, 190, 130}));
  POINT point{1, 2};
  ASSERT_TRUE(ClientToScreen(child, &point));
  EXPECT_EQ(point.x, 111);
  EXPECT_EQ(point.y, 72);
  ASSERT_TRUE(ScreenToClient(child, &point));
  EXPECT_EQ(point.x, 1);
  EXPECT_EQ(point.y, 2);

  g_events.clear();
  // Position 0, 0 is the parent's corner, so on the screen the child spans 100 to 740 across and
  // 50 to 530 down.
  ASSERT_TRUE(SetWindowPos(child, 0, 0, 0, 640, 480, SWP_NOZORDER));
  ASSERT_TRUE(GetWindowRect(child, &rect));
  EXPECT_EQ(rect, (RECT{100, 50, 740, 530}));
  EXPECT_EQ(MessagesOf(child), (std::vector<UINT>{WM_MOVE, WM_SIZE}));
  EXPECT_EQ(g_events.back().lParam, MAKELPARAM(640, 480));
  g_events.clear();
  ASSERT_TRUE(SetWindowPos(child, 0, 5, 5, -3, 7, SWP_NOMOVE));  // a negative size counts as 0
  ASSERT_TRUE(GetClientRect(child, &rect));
  EXPECT_EQ(rect, (RECT{0, 0, 0, 7}));
  // SWP_NOMOVE makes the 5, 5 count for nothing. The client rectangle starts at 0, 0 wherever the
  // window is, so it is the absent WM_MOVE that shows this.
  EXPECT_EQ(MessagesOf(child), (std::vector<UINT>{WM_SIZE}));

  g_events.clear();
  ASSERT_TRUE(DestroyWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  // The parent hears WM_DESTROY first, then the child is destroyed whole, then the parent's last message.
  std::vector<std::pair<HWND, UINT>> order;
  for (const Event& event : g_events) order.emplace_back(event.hwnd, event.message);
  EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{
                       {parent, WM_DESTROY}, {child, WM_DESTROY}, {child, WM_NCDESTROY}, {parent, WM_NCDESTROY}}));
  // A destroyed handle is refused by later calls, for the child that went with its parent as well.
  EXPECT_FALSE(DestroyWindow(parent));
  EXPECT_FALSE(SetWindowPos(child, 0, 0, 0, 1, 1, 0));
  EXPECT_FALSE(GetClientRect(child, &rect));
}

TEST_F(WindowTest, AParentOfAnotherProcessIsAcceptedButADestroyedOneOfOursIsNot) {
  HWND remoteParent = 0xFFFFFE00u;  // a client's window, sitting at the screen's origin for us
  HWND child = CreateWindowEx(0, kClass, "child", WS_CHILD, 0, 0, 16, 9, remoteParent);
  ASSERT_NE(child, 0u);
  EXPECT_EQ(GetParent(child), remoteParent);
  RECT rect;
  ASSERT_TRUE(GetWindowRect(child, &rect));
  EXPECT_EQ(rect, (RECT{0, 0, 16, 9}));
  EXPECT_TRUE(DestroyWindow(child));

  // Unlike the foreign handle above, this one was created and destroyed here, so it is known to be
  // gone and cannot be a parent.
  HWND dead = CreateWindowEx(0, kClass, "dead", 0, 0, 0, 1, 1, 0);
  DestroyWindow(dead);
  EXPECT_EQ(CreateWindowEx(0, kClass, "orphan", WS_CHILD, 0, 0, 1, 1, dead), 0u);
}

TEST_F(WindowTest, OnlyTheOwningThreadDestroysAWindow) {
  HWND window = CreateWindowEx(0, kClass, "w", 0, 0, 0, 1, 1, 0);
  // Starts as true so that the check passes only if the other thread really wrote false.
  bool destroyedElsewhere = true;
  std::thread other([&] { destroyedElsewhere = DestroyWindow(window); });
  // The join must come before the flag is read: it ends the other thread's access to the local
  // variables and makes its write visible here.
  other.join();
  EXPECT_FALSE(destroyedElsewhere);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(WindowTest, SubclassingChainsToThePreviousProcedureAndUserDataIsKeptThroughDestruction) {
  HWND window = CreateWindowEx(0, kClass, "w", 0, 0, 0, 1, 1, 0);
  LONG_PTR previous = SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc));
  EXPECT_EQ(previous, reinterpret_cast<LONG_PTR>(LoggingProc));
  // Must follow the swap before any message reaches the window, since SubclassProc takes the
  // procedure it calls from the user data. The 0 answered is the user data's initial value.
  EXPECT_EQ(SetWindowLongPtr(window, GWLP_USERDATA, previous), 0);
  EXPECT_EQ(GetWindowLongPtr(window, GWLP_USERDATA), previous);
  g_events.clear();
  EXPECT_EQ(SendMessage(window, WM_USER + 1, 0, 0), 100);
  ASSERT_EQ(g_events.size(), 1u);  // the original procedure still saw it
  EXPECT_EQ(SetWindowLongPtr(window, GWLP_WNDPROC, 0), 0);  // refused: the window keeps a procedure
  EXPECT_EQ(GetWindowLongPtr(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(SubclassProc));
  EXPECT_EQ(GetWindowLongPtr(0xFFFFFFF2u, GWLP_USERDATA), 0);

  // The user data answers until the last message: the original procedure hears both destroy messages through it,
  // and the subclass can put it back. Once gone, the window has no longs.
  g_events.clear();
  g_replacedInNcDestroy = 0;
  ASSERT_TRUE(DestroyWindow(window));
  EXPECT_EQ(MessagesOf(window), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
  EXPECT_EQ(g_replacedInNcDestroy, reinterpret_cast<LONG_PTR>(SubclassProc));
  EXPECT_EQ(GetWindowLongPtr(window, GWLP_USERDATA), 0);
  // A live window would answer the old user data, which was not 0, so the 0 here means that
  // nothing was stored.
  EXPECT_EQ(SetWindowLongPtr(window, GWLP_USERDATA, 1), 0);
}

TEST_F(WindowTest, InvalidatedWindowsGetOnePaintUntilValidated) {
  HWND window = CreateWindowEx(0, kClass, "w", WS_VISIBLE, 0, 0, 50, 50, 0);
  RECT update;
  ASSERT_TRUE(GetUpdateRect(window, &update));  // a visible window starts due for painting
  EXPECT_EQ(update, (RECT{0, 0, 50, 50}));
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_PAINT);
  EXPECT_EQ(msg.hwnd, window);
  // Dispatching runs LoggingProc, which passes WM_PAINT on to DefWindowProc. Without that
  // validation the next PeekMessage would find another paint.
  DispatchMessage(&msg);  // the default procedure validates
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));

  RECT part{10, 10, 20, 20};
  RECT other{30, 5, 70, 15};  // clipped to the client area
  ASSERT_TRUE(InvalidateRect(window, &part, false));
  ASSERT_TRUE(InvalidateRect(window, &other, false));
  ASSERT_TRUE(GetUpdateRect(window, &update));
  // The second rectangle is cut at the right edge to 30, 5, 50, 15. The update area is the box
  // around both: left 10, top 5, right 50, bottom 20.
  EXPECT_EQ(update, (RECT{10, 5, 50, 20}));
  // Posted messages come before the paint.
  PostMessage(window, WM_USER + 4, 0, 0);
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 4);
  // Paints at once without the message loop. The posted message has already been removed, so the
  // queue must then be empty.
  ASSERT_TRUE(UpdateWindow(window));
  EXPECT_FALSE(GetUpdateRect(window, &update));
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_FALSE(InvalidateRect(0xFFFFFFF3u, nullptr, true));
  DestroyWindow(window);
}

TEST_F(WindowTest, ShowingAndHidingTurnsTheVisibleStyle) {
  HWND window = CreateWindowEx(0, kClass, "w", 0, 0, 0, 5, 5, 0);
  EXPECT_FALSE(IsWindowVisible(window));
  // ShowWindow answers whether the window was visible before the call, not whether it succeeded:
  // false on the first show, true on the hide after it.
  EXPECT_FALSE(ShowWindow(window, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_TRUE(ShowWindow(window, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(GetWindowLongPtr(window, GWL_STYLE) & WS_VISIBLE, 0);
  DestroyWindow(window);
}

}  // namespace
