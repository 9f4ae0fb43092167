// Per-thread message queues: posts, sends, quit, peeking, the bound, the wake handle and routes.
#include "platform/message_queue.h"

#include <poll.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform_log.h"
#include "platform/window.h"
#include "platform/window_handles.h"

namespace {

using namespace platform;

// What the recording procedure saw, for the window-owning thread of a test (one test at a time).
struct Seen {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// Needs no lock: a window's procedure runs on the thread that owns the window, so even a send from
// another thread is recorded on the test's own thread.
std::vector<Seen> g_seen;

// Records only messages from WM_USER up, so creation and other system traffic does not upset the
// counts. Answering twice wParam lets a sender tell that this procedure ran: 21 must come back as
// 42, while 0 means nobody answered.
LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_USER) {
    g_seen.push_back({message, wParam, lParam});
    return static_cast<LRESULT>(wParam) * 2;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

const char kClass[] = "QueueTestClass";

// Gives each test a window owned by the test's own thread. The queue belongs to that thread and
// outlives the fixture, so it is emptied after the window is made and again after it is destroyed;
// a leftover message would otherwise turn up in the next test.
class MessageQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    WNDCLASSEX windowClass;
    windowClass.lpfnWndProc = RecordingProc;
    windowClass.lpszClassName = kClass;
    RegisterClassEx(windowClass);  // 0 after the first test: the class stays registered
    m_window = CreateWindowEx(0, kClass, "queue", 0, 0, 0, 10, 10, 0);
    ASSERT_NE(m_window, 0u);
    Drain();
  }
  void TearDown() override {
    DestroyWindow(m_window);
    Drain();
  }
  // Dispatches what waits, without blocking.
  static void Drain() {
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  HWND m_window = 0;
};

TEST_F(MessageQueueTest, PostsFromAnotherThreadArriveInOrderAndSendsAreAnsweredInOrder) {
  constexpr int kPosts = 2000;
  std::atomic<bool> sendsOk{true};
  std::thread poster([&] {
    for (int i = 0; i < kPosts; ++i) {
      ASSERT_TRUE(PostMessage(m_window, WM_USER + 1, static_cast<WPARAM>(i), 0));
      // A send follows every hundredth post, at i = 99, 199 and so on up to 1999, which makes 20
      // sends. Each blocks until the window's thread has answered 2 * i.
      if (i % 100 == 99 && SendMessage(m_window, WM_USER + 2, static_cast<WPARAM>(i), 0) != 2 * i) sendsOk = false;
    }
    // Posted last, so once the loop takes this message all 2000 numbered posts have been taken
    // before it.
    PostMessage(m_window, WM_USER + 3, 0, 0);
  });
  MSG msg;
  // The loop has to run before the join: the poster waits in its sends for this thread, so joining
  // first would leave both waiting for each other.
  for (;;) {
    ASSERT_EQ(GetMessage(&msg, 0, 0, 0), 1);
    DispatchMessage(&msg);
    if (msg.message == WM_USER + 3) break;
  }
  poster.join();
  EXPECT_TRUE(sendsOk);
  std::vector<WPARAM> posts;
  std::vector<WPARAM> sends;
  for (const Seen& seen : g_seen) {
    if (seen.message == WM_USER + 1) posts.push_back(seen.wParam);
    if (seen.message == WM_USER + 2) sends.push_back(seen.wParam);
  }
  ASSERT_EQ(posts.size(), static_cast<size_t>(kPosts));
  for (int i = 0; i < kPosts; ++i) EXPECT_EQ(posts[static_cast<size_t>(i)], static_cast<WPARAM>(i));
  ASSERT_EQ(sends.size(), static_cast<size_t>(kPosts / 100));
  for (size_t i = 0; i < sends.size(); ++i) EXPECT_EQ(sends[i], static_cast<WPARAM>(i * 100 + 99));
}

TEST_F(MessageQueueTest, SendOnTheOwningThreadRunsTheProcedureAtOnce) {
  // No loop is running here, so the answer can only come from a direct call of the procedure, and
  // the queue stays empty.
  EXPECT_EQ(SendMessage(m_window, WM_USER + 7, 21, 0), 42);
  ASSERT_EQ(g_seen.size(), 1u);
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueueTest, PostsFailForNoUnknownDestroyedOrUnroutableHandles) {
  HWND gone = CreateWindowEx(0, kClass, "gone", 0, 0, 0, 1, 1, 0);
  ASSERT_TRUE(PostMessage(gone, WM_USER, 0, 0));
  ASSERT_TRUE(DestroyWindow(gone));
  EXPECT_FALSE(PostMessage(gone, WM_USER, 0, 0));
  EXPECT_FALSE(IsWindow(gone));
  // If the procedure still ran, wParam 1 would be answered with 2; a dead window gives 0 at once
  // instead of blocking the sender.
  EXPECT_EQ(SendMessage(gone, WM_USER, 1, 0), 0);
  // The post made before the window went is dropped with it.
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));

  EXPECT_FALSE(PostMessage(0xFFFFFFF0u, WM_USER, 0, 0));  // nobody's, no route
  EXPECT_FALSE(PostMessage(1, WM_USER, 0, 0));
}

TEST_F(MessageQueueTest, PostsToAnotherProcessGoThroughItsRoute) {
  const HWND remote = 0xFFFFFF00u;
  std::vector<MSG> routed;
  ASSERT_TRUE(SetWindowRoute(remote, [&](const MSG& msg) {
    routed.push_back(msg);
    return true;
  }));
  EXPECT_TRUE(IsWindow(remote));
  // The route's callback runs inside PostMessage: the message is already in the vector when the
  // call returns, with no loop involved. The lParam of -3 shows that a negative value keeps its
  // sign.
  EXPECT_TRUE(PostMessage(remote, WM_USER + 5, 7, -3));
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0].hwnd, remote);
  EXPECT_EQ(routed[0].message, WM_USER + 5);
  EXPECT_EQ(routed[0].wParam, 7u);
  EXPECT_EQ(routed[0].lParam, -3);

  // Setting a route again replaces the earlier one, and what the callback returns becomes the
  // answer of PostMessage.
  ASSERT_TRUE(SetWindowRoute(remote, [](const MSG&) { return false; }));  // a dropped connection
  EXPECT_FALSE(PostMessage(remote, WM_USER, 0, 0));
  RemoveWindowRoute(remote);
  EXPECT_FALSE(PostMessage(remote, WM_USER, 0, 0));
  EXPECT_FALSE(IsWindow(remote));
  // No route may capture a handle of this process, live or destroyed.
  EXPECT_FALSE(SetWindowRoute(m_window, [](const MSG&) { return true; }));
  EXPECT_FALSE(SetWindowRoute(0, [](const MSG&) { return true; }));
}

TEST_F(MessageQueueTest, AChildTellsItsParentInAnotherProcessThroughTheRoute) {
  const HWND remote = 0xFFFFFF00u;
  std::vector<MSG> routed;
  ASSERT_TRUE(SetWindowRoute(remote, [&](const MSG& msg) {
    routed.push_back(msg);
    return true;
  }));
  const HWND child = CreateWindowEx(0, kClass, "child", WS_CHILD, 0, 0, 8, 8, remote, 7);
  ASSERT_NE(child, 0u);
  // Its place comes first (for the pointer), then the notice.
  ASSERT_FALSE(routed.empty());
  EXPECT_EQ(routed.back().message, WM_PARENTNOTIFY);
  // The child's id 7, the last argument at its creation, travels in the high word and WM_CREATE,
  // which is 1, in the low word: 7 * 65536 + 1 = 458753.
  EXPECT_EQ(routed.back().wParam, MAKEWPARAM(WM_CREATE, 7));
  EXPECT_EQ(static_cast<HWND>(routed.back().lParam), child);
  // A parent of this process sees its children itself and is not told.
  const HWND own = CreateWindowEx(0, kClass, "own", WS_CHILD, 0, 0, 8, 8, m_window);
  ASSERT_NE(own, 0u);
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, m_window, WM_PARENTNOTIFY, WM_PARENTNOTIFY, PM_REMOVE));
  DestroyWindow(own);
  DestroyWindow(child);
  // The callback refers to the local vector, so the route has to go before this test returns, and
  // after the child's destruction, which may still use it.
  RemoveWindowRoute(remote);
}

TEST_F(MessageQueueTest, QuitComesAfterThePostedMessagesWithItsCode) {
  PostMessage(m_window, WM_USER, 1, 0);
  // Quit takes no place in the line. It is reported only when no posted message is left, so the
  // thread message posted after it still comes out first.
  PostQuitMessage(3);
  PostThreadMessage(GetCurrentThreadId(), WM_USER + 9, 2, 0);
  MSG msg;
  ASSERT_EQ(GetMessage(&msg, 0, 0, 0), 1);
  EXPECT_EQ(msg.message, WM_USER);
  ASSERT_EQ(GetMessage(&msg, 0, 0, 0), 1);
  EXPECT_EQ(msg.message, WM_USER + 9);
  EXPECT_EQ(msg.hwnd, 0u);
  ASSERT_EQ(GetMessage(&msg, 0, 0, 0), 0);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  // Quit is handed out once; if it stayed pending, it would end the next loop run on this thread
  // as well.
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueueTest, PeekCanLeaveTheMessageAndFilterByWindowAndNumber) {
  PostThreadMessage(GetCurrentThreadId(), WM_USER + 1, 0, 0);
  PostMessage(m_window, WM_USER + 2, 0, 0);
  MSG msg;
  // The window filter skips the thread message that stands ahead in the queue. Because the message
  // is left in place, the unfiltered peek further down finds it again.
  ASSERT_TRUE(PeekMessage(&msg, m_window, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_USER + 2);
  ASSERT_TRUE(PeekMessage(&msg, 0, WM_USER + 1, WM_USER + 1, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 1);
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 2);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  // GetMessage has three kinds of answer: 1 for a message, 0 for quit and -1 for an error. A loop
  // that only tests for non-zero would go on after the error, so loops compare with > 0.
  EXPECT_EQ(GetMessage(&msg, 0xFFFFFFF1u, 0, 0), -1);  // not a window of this thread
}

std::vector<std::string> g_logLines;
void CaptureLog(const std::string& line) { g_logLines.push_back(line); }

TEST_F(MessageQueueTest, AFullQueueRefusesPostsAndSaysSoOnce) {
  g_logLines.clear();
  SetPlatformLogSink(CaptureLog);
  for (size_t i = 0; i < kMessageQueueLimit; ++i) ASSERT_TRUE(PostMessage(m_window, WM_USER, i, 0)) << i;
  // The window post and the thread post below go to the same full queue. Both are refused, yet the
  // log gets a single line for the two.
  EXPECT_FALSE(PostMessage(m_window, WM_USER, 0, 0));
  EXPECT_FALSE(PostThreadMessage(GetCurrentThreadId(), WM_USER, 0, 0));
  // The sink is shared by the whole program, so it is taken out before later tests can write into
  // this vector.
  SetPlatformLogSink(nullptr);
  EXPECT_EQ(g_logLines.size(), 1u);
  Drain();
  EXPECT_TRUE(PostMessage(m_window, WM_USER, 0, 0));
  Drain();
}

TEST_F(MessageQueueTest, AMoveReplacesTheWindowsWaitingMoveSoMovesNeverFillTheQueue) {
  const HWND other = CreateWindowEx(0, kClass, "other", 0, 0, 0, 10, 10, 0);
  ASSERT_NE(other, 0u);
  // Twice the limit would overflow the queue if each move took a place. The expected survivor with
  // lParam 99 is the last one posted, which holds as long as twice the limit is a multiple of 100.
  for (size_t i = 0; i < 2 * kMessageQueueLimit; ++i) {
    ASSERT_TRUE(PostMessage(m_window, WM_MOUSEMOVE, 0, static_cast<LPARAM>(i % 100))) << i;
  }
  ASSERT_TRUE(PostMessage(m_window, WM_LBUTTONDOWN, MK_LBUTTON, 7));
  // The button press now stands between this move and the earlier one, so it gets a place of its
  // own; merging them would lose where the pointer was before the press.
  ASSERT_TRUE(PostMessage(m_window, WM_MOUSEMOVE, MK_LBUTTON, 8));
  ASSERT_TRUE(PostMessage(other, WM_MOUSEMOVE, 0, 20));
  // Takes over the place of the move with lParam 8, so 9 comes out ahead of the other window's 20
  // although it was posted later.
  ASSERT_TRUE(PostMessage(m_window, WM_MOUSEMOVE, MK_LBUTTON, 9));  // the other window's move is no step between
  ASSERT_TRUE(PostMessage(m_window, WM_USER, 0, 0));
  // WM_USER for the same window lies in between, so this move is queued anew behind it.
  ASSERT_TRUE(PostMessage(m_window, WM_MOUSEMOVE, 0, 10));
  std::vector<std::string> queued;
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    queued.push_back((msg.hwnd == other ? "other " : "") + std::to_string(msg.message) + " " +
                     std::to_string(msg.wParam) + " " + std::to_string(msg.lParam));
  }
  const auto line = [](UINT message, WPARAM wParam, LPARAM lParam) {
    return std::to_string(message) + " " + std::to_string(wParam) + " " + std::to_string(lParam);
  };
  EXPECT_EQ(queued, (std::vector<std::string>{line(WM_MOUSEMOVE, 0, 99), line(WM_LBUTTONDOWN, MK_LBUTTON, 7),
                                              line(WM_MOUSEMOVE, MK_LBUTTON, 9), "other " + line(WM_MOUSEMOVE, 0, 20),
                                              line(WM_USER, 0, 0), line(WM_MOUSEMOVE, 0, 10)}));
  DestroyWindow(other);
}

// A thread's services are woken past the queue's bound, and a modal loop (a box's) goes on serving the thread's
// windows and services while other thread messages wait for the thread's own loop.
TEST_F(MessageQueueTest, ServiceMessagesPassTheBoundAndAModalLoopServesThem) {
  constexpr UINT kService = WM_APP + 1;
  constexpr UINT kOther = WM_APP + 2;
  int served = 0;
  SetThreadMessageHandler(kService, [&](const MSG& msg) { served += static_cast<int>(msg.wParam); });
  for (size_t i = 0; i < kMessageQueueLimit; ++i) ASSERT_TRUE(PostMessage(m_window, WM_USER, 0, 0));
  ASSERT_FALSE(PostThreadMessage(GetCurrentThreadId(), kOther, 0, 0)) << "full";
  // Accepted although the queue was found full just above: a service message does not count
  // against the bound, so a busy window cannot starve a service.
  ASSERT_TRUE(PostServiceMessage(GetCurrentThreadId(), kService, 1, 0));
  Drain();
  EXPECT_EQ(served, 1);
  EXPECT_EQ(g_seen.size(), kMessageQueueLimit);
  g_seen.clear();

  const uint32_t self = GetCurrentThreadId();
  std::atomic<bool> answered{false};
  LRESULT sentResult = 0;
  std::thread other([&] {
    EXPECT_TRUE(PostThreadMessage(self, kOther, 0, 0));
    EXPECT_TRUE(PostMessage(m_window, WM_USER + 1, 3, 0));
    EXPECT_TRUE(PostServiceMessage(self, kService, 10, 0));
    // Blocks until the modal loop on the test's thread has run the procedure, which answers 2 * 21
    // = 42.
    sentResult = SendMessage(m_window, WM_USER + 2, 21, 0);
    answered = true;
    // Setting the flag queues nothing, so a loop already asleep has to be woken to look at its
    // condition again.
    WakeModalLoop(self);
  });
  // Until the send is answered and the post and the service it came behind are served: a loop that serves sends
  // first may see the answer before it has taken them.
  RunModalLoop([&] { return answered.load() && served == 11 && g_seen.size() == 2; });
  other.join();
  // 1 from the service message served by Drain plus 10 from the one served by the modal loop.
  EXPECT_EQ(served, 11);
  EXPECT_EQ(sentResult, 42);
  ASSERT_EQ(g_seen.size(), 2u) << "the post and the send, in either order";
  // The two numbers are WM_USER + 1 and WM_USER + 2, so their sum is the same whichever came
  // first.
  EXPECT_EQ(g_seen[0].message + g_seen[1].message, 2 * WM_USER + 3u);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) << "the other thread message waits for the thread's loop";
  EXPECT_EQ(msg.message, kOther);
  // The handler refers to a local variable and has to be removed before the test returns.
  SetThreadMessageHandler(kService, nullptr);
}

TEST_F(MessageQueueTest, PostsToAThreadThatHasEndedFail) {
  HWND orphan = 0;
  uint32_t threadId = 0;
  // The thread ends without destroying its window. After the join the handle must count as dead
  // and the thread id must take no more posts.
  std::thread owner([&] {
    orphan = CreateWindowEx(0, kClass, "orphan", 0, 0, 0, 1, 1, 0);
    threadId = GetCurrentThreadId();
  });
  owner.join();
  ASSERT_NE(orphan, 0u);
  EXPECT_FALSE(IsWindow(orphan));
  EXPECT_FALSE(PostMessage(orphan, WM_USER, 0, 0));
  EXPECT_FALSE(PostThreadMessage(threadId, WM_USER, 0, 0));
}

TEST_F(MessageQueueTest, ASendWaitingOnAThreadThatEndsGetsZero) {
  std::atomic<HWND> window{0};
  std::atomic<bool> release{false};
  std::thread owner([&] {
    window = CreateWindowEx(0, kClass, "silent", 0, 0, 0, 1, 1, 0);
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Ends without taking messages.
  });
  while (window == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The 50 ms let the send start waiting before the owner ends. Should the owner end first, the
  // send finds a dead window and still gets 0, so the result does not hang on the timing.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
  });
  EXPECT_EQ(SendMessage(window, WM_USER, 5, 0), 0);
  owner.join();
  releaser.join();
}

TEST_F(MessageQueueTest, TwoThreadsSendingToEachOtherDoNotLockUp) {
  // The procedure below is a lambda turned into a plain function pointer, which cannot capture, so
  // it reaches both windows through statics.
  static HWND s_other = 0;
  static HWND s_mine = 0;
  s_mine = m_window;
  // The other thread's procedure sends back to this thread while this thread is waiting in its own send.
  static WNDPROC bounce = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    // Runs on the other thread while the test's thread still waits for its own answer. That
    // waiting thread has to serve this incoming send, or neither send would ever return.
    if (message == WM_USER + 50) return SendMessage(s_mine, WM_USER + 51, wParam + 1, 0) + 1;
    return DefWindowProc(hwnd, message, wParam, lParam);
  };
  WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = bounce;
  windowClass.lpszClassName = "BounceClass";
  RegisterClassEx(windowClass);
  std::atomic<bool> ready{false};
  std::thread other([&] {
    s_other = CreateWindowEx(0, "BounceClass", "bounce", 0, 0, 0, 1, 1, 0);
    // Set after the window handle is stored, so a thread that sees the flag also sees the handle.
    ready = true;
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0) > 0) DispatchMessage(&msg);
    DestroyWindow(s_other);
  });
  while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // RecordingProc answers 2 * (10 + 1) = 22; the bounce adds 1.
  EXPECT_EQ(SendMessage(s_other, WM_USER + 50, 10, 0), 23);
  // A WM_QUIT posted like any other message makes GetMessage answer 0; the loop ends and the
  // thread destroys its own window.
  PostThreadMessage(GetWindowThreadId(s_other), WM_QUIT, 0, 0);
  other.join();
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].message, WM_USER + 51u);
}

TEST_F(MessageQueueTest, TheWakeHandleIsReadableExactlyWhileSomethingWaits) {
  int wake = GetMessageWakeHandle();
  ASSERT_GE(wake, 0);
  auto readable = [wake](int timeoutMs) {
    struct pollfd entry{wake, POLLIN, 0};
    return poll(&entry, 1, timeoutMs) == 1;
  };
  EXPECT_FALSE(readable(0));
  std::thread poster([this] { PostMessage(m_window, WM_USER, 0, 0); });
  EXPECT_TRUE(readable(5000));
  poster.join();
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE));
  // The message was only looked at, so the handle must stay readable; a caller that polls again
  // would otherwise sleep on waiting work.
  EXPECT_TRUE(readable(0));
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_FALSE(readable(0));
  // An area to repaint counts as something waiting although nobody posted a message, and
  // validating it makes the handle quiet again.
  InvalidateRect(m_window, nullptr, false);
  EXPECT_TRUE(readable(0));
  ValidateRect(m_window, nullptr);
  EXPECT_FALSE(readable(0));
}

TEST(MessageQueueThreads, PostThreadMessageReachesThatThreadOnly) {
  std::atomic<uint32_t> id{0};
  std::atomic<int> got{-1};
  std::thread worker([&] {
    MSG msg;
    PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE);  // makes the queue
    // Published only after the peek has made the queue, because the test posts as soon as it sees
    // an id other than 0.
    id = GetCurrentThreadId();
    if (GetMessage(&msg, 0, 0, 0) == 1) got = static_cast<int>(msg.wParam);
  });
  while (id == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(PostThreadMessage(id, WM_USER, 77, 0));
  worker.join();
  EXPECT_EQ(got, 77);
  EXPECT_FALSE(PostThreadMessage(0, WM_USER, 0, 0));
}

}  // namespace
