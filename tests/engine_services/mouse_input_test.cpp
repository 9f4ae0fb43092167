// Mouse input: the child window procedure's routes, and the handlers running scene scripts that post to the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "engine/engine_thread.h"
#include "engine/mouse_input.h"
#include "interfaces/engine_messages.h"
#include "platform/input_state.h"
#include "tests/engine_services/pick_fixture.h"

namespace services_test {
namespace {

using engine_test::Post;

constexpr platform::HWND kChild = PickTest::kClient + 1;

platform::LPARAM At(int16_t x, int16_t y) { return static_cast<platform::LPARAM>(MakeMouseLParam(x, y)); }

class MouseInputTest : public PickTest {
 protected:
  void SetUp() override {
    PickTest::SetUp();
    SetEngineAlive(true);
    ResetMouseMoveReference();
    platform::SetButtonState(platform::VK_LBUTTON, false);
    platform::SetButtonState(platform::VK_RBUTTON, false);
  }
  void TearDown() override {
    SetEngineAlive(false);
    PickTest::TearDown();
  }
  // The window's graphics are set up: the procedure looks at it.
  void Ready(bool interactive) {
    platform::RecursiveLock hold(m_engine->GetWindowLock());
    JEX_RenderWindow* window = m_engine->FindRenderWindow(kClient);
    window->flags.SetBits(kWindowBackEndReady);
    window->interactive = interactive ? 1 : 0;
  }
  // Hands the message to the child window procedure and waits until the pointer thread has run what it got.
  void Send(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    RenderChildWindowProc(kChild, message, wParam, lParam);
    EXPECT_TRUE(m_engine->WaitForPointerEvents(std::chrono::seconds(10)));
  }
  // The pixel of row 180 whose pick names the object.
  int16_t PixelOf(const std::string& name) {
    for (int16_t x = 0; x < 640; x += 4) {
      if (PickAt(x, 180) == name) return x;
    }
    ADD_FAILURE() << "no pixel shows " << name;
    return 0;
  }
  // Takes `count` queued posts as a page would: each message's picked name read, its text pulled, acknowledged.
  std::vector<std::pair<Post, std::string>> TakePosts(size_t count) {
    std::vector<std::pair<Post, std::string>> taken;
    for (int i = 0; i < 5000 && taken.size() < count; ++i) {
      const std::vector<Post> posts = m_windows.Posts();
      if (posts.size() > taken.size()) {
        const Post post = posts[taken.size()];
        std::string name = m_engine->GetPickedObjectName(post.window);
        if (post.message == WM_ENGINE_USERSCRIPT) {
          name += " " + m_engine->GetMailboxFront(MAILBOX_USERSCRIPT);
          m_engine->PopMailbox(MAILBOX_USERSCRIPT);
        }
        taken.emplace_back(post, name);
        m_engine->UnlockCallbackEvent(post.window);
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return taken;
  }
};

TEST_F(MouseInputTest, OrdinaryWindowsPostToThePageWithTheSameParameters) {
  Windowed();
  Ready(false);
  const struct {
    platform::UINT received;
    uint32_t posted;
  } cases[] = {
      {platform::WM_LBUTTONDOWN, WM_ENGINE_LBUTTONDOWN},     {platform::WM_LBUTTONUP, WM_ENGINE_LBUTTONUP},
      {platform::WM_LBUTTONDBLCLK, WM_ENGINE_LBUTTONDBLCLK}, {platform::WM_RBUTTONDOWN, WM_ENGINE_RBUTTONDOWN},
      {platform::WM_RBUTTONUP, WM_ENGINE_RBUTTONUP},         {platform::WM_RBUTTONDBLCLK, WM_ENGINE_RBUTTONDBLCLK},
      {platform::WM_MBUTTONDOWN, WM_ENGINE_MBUTTONDOWN},     {platform::WM_MBUTTONUP, WM_ENGINE_MBUTTONUP},
      {platform::WM_MBUTTONDBLCLK, WM_ENGINE_MBUTTONDBLCLK}, {platform::WM_CHAR, WM_ENGINE_KEYBOARD},
      {platform::WM_MOUSEWHEEL, platform::WM_MOUSEWHEEL},
  };
  for (const auto& test : cases) {
    m_windows.Clear();
    Send(test.received, 0x21, At(17, 9));
    EXPECT_EQ(m_windows.Posts(), (std::vector<Post>{{kClient, test.posted, 0x21, MakeMouseLParam(17, 9)}}))
        << test.received;
  }
  m_windows.Clear();
  EXPECT_EQ(RenderChildWindowProc(kChild, platform::WM_ERASEBKGND, 0, 0), 1);
  Send(platform::WM_KEYDOWN, 0, 0);
  EXPECT_TRUE(m_windows.Posts().empty()) << "only the listed input is routed";
}

TEST_F(MouseInputTest, MovesOfLessThanThreePixelsFromTheLastForwardedOneStay) {
  Windowed();
  Ready(false);
  const struct {
    int16_t x, y;
    bool posted;
  } moves[] = {{2, 2, false}, {3, 0, true},  {5, 2, false}, {1, 2, false},
               {3, 3, true},  {3, 6, true},  {0, 6, true},  {-2, 7, false}};
  for (const auto& move : moves) {
    m_windows.Clear();
    Send(platform::WM_MOUSEMOVE, 0, At(move.x, move.y));
    EXPECT_EQ(m_windows.Posts().size(), move.posted ? 1u : 0u) << move.x << "," << move.y;
  }
}

TEST_F(MouseInputTest, NothingIsRoutedBeforeTheEngineRunsOrTheGraphicsAreSetUp) {
  Windowed();
  Send(platform::WM_LBUTTONDOWN, 0, At(1, 1));
  EXPECT_TRUE(m_windows.Posts().empty()) << "graphics not set up";
  Ready(false);
  SetEngineAlive(false);
  Send(platform::WM_LBUTTONDOWN, 0, At(1, 1));
  EXPECT_TRUE(m_windows.Posts().empty()) << "engine not alive";
  SetEngineAlive(true);
  RenderChildWindowProc(kChild + 100, platform::WM_LBUTTONDOWN, 0, At(1, 1));
  EXPECT_TRUE(m_windows.Posts().empty()) << "no render window for the child";
}

// A take-out (TAKEIN of instance 0) or an UNLOAD of the interactive scene gives the window's clicks back to the page,
// and the window's pick state lets go of the scene.
TEST_F(MouseInputTest, AWindowWhoseInteractiveSceneLeavesPostsToThePageAgain) {
  Windowed();
  {
    platform::RecursiveLock hold(m_engine->GetWindowLock());
    m_engine->FindRenderWindow(kClient)->flags.SetBits(kWindowBackEndReady);
  }
  auto interactive = [this] {
    platform::RecursiveLock hold(m_engine->GetWindowLock());
    return m_engine->FindRenderWindow(kClient)->interactive;
  };
  for (const bool unload : {false, true}) {
    SCOPED_TRACE(unload ? "unload" : "take-out");
    const uint32_t id = unload ? 101 : 100;
    ASSERT_NE(SceneOf({Box("A")}, id), nullptr);
    ASSERT_TRUE(m_engine->ExecuteTakeIn(id, kStation, kChannel, 0));
    EXPECT_EQ(interactive(), 1);
    const int16_t ax = PixelOf("A");
    EXPECT_EQ(PickAt(ax, 180), "A");
    ASSERT_NE(PickState().picked, nullptr);

    if (unload) {
      m_engine->RemoveInstanceFromViewports(id);
    } else {
      ASSERT_TRUE(m_engine->ExecuteTakeIn(0, kStation, kChannel, 0));
    }
    EXPECT_EQ(interactive(), 0);
    const JEX_PickState pick = PickState();
    EXPECT_EQ(pick.picked, nullptr);
    EXPECT_EQ(pick.pickedObject, nullptr);
    m_windows.Clear();
    Send(platform::WM_LBUTTONDOWN, 0, At(ax, 180));
    EXPECT_EQ(m_windows.Posts(), (std::vector<Post>{{kClient, WM_ENGINE_LBUTTONDOWN, 0, MakeMouseLParam(ax, 180)}}));
  }
}

const char* kForwardingScript =
    "function OnLMouseDown(n) pomly_callHostScript('OnLMouseDown') end "
    "function OnLMouseUp(n) pomly_callHostScript('OnLMouseUp') end "
    "function OnMouseEnter(n) pomly_callHostScript('Entered', n) end "
    "function OnMouseLeave(n) pomly_callHostScript('Left', 'from ' .. n) end";

TEST_F(MouseInputTest, DownOverOneObjectAndUpOverAnotherRunsTheirScripts) {
  Windowed();
  Show(kClient, 0, 0,
       SceneOf({WithScript(Box("A", -3.0f), kForwardingScript), WithScript(Box("B", 3.0f), kForwardingScript)}, 100));
  const int16_t ax = PixelOf("A");
  const int16_t bx = PixelOf("B");
  PickAt(0, 0);
  PickAt(0, 0);  // nothing picked now or before
  Ready(true);
  m_windows.Clear();

  Send(platform::WM_MOUSEMOVE, 0, At(ax, 180));  // enters A
  platform::SetButtonState(platform::VK_LBUTTON, true);
  Send(platform::WM_LBUTTONDOWN, 1, At(ax, 180));
  Send(platform::WM_MOUSEMOVE, 1, At(bx, 180));  // leaves A; B is not the pressed object: no enter
  Send(platform::WM_LBUTTONUP, 0, At(bx, 180));  // A's up, then B's enter
  platform::SetButtonState(platform::VK_LBUTTON, false);
  Send(platform::WM_MBUTTONDOWN, 0, At(bx, 180));   // dropped over an interactive window
  Send(platform::WM_LBUTTONDBLCLK, 0, At(bx, 180));  // dropped as well

  const auto posts = TakePosts(5);
  ASSERT_EQ(posts.size(), 5u);
  EXPECT_EQ(posts[0].first.message, WM_ENGINE_USERSCRIPT);
  EXPECT_EQ(posts[0].second, "A Entered|A");
  EXPECT_EQ(posts[1].first, (Post{kClient, WM_ENGINE_LBUTTONDOWN, 0, MakeMouseLParam(ax, 180)}));
  EXPECT_EQ(posts[1].second, "A");
  EXPECT_EQ(posts[2].first.message, WM_ENGINE_USERSCRIPT);
  EXPECT_EQ(posts[2].second, "B Left|from B") << "A's leave runs with the new pick's name";
  EXPECT_EQ(posts[3].first, (Post{kClient, WM_ENGINE_LBUTTONUP, 1, MakeMouseLParam(bx, 180)}));
  EXPECT_EQ(posts[3].second, "B");
  EXPECT_EQ(posts[4].second, "B Entered|B");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(m_windows.Posts().size(), 5u);

  // Releasing over the pressed object runs its up handler only.
  m_windows.Clear();
  platform::SetButtonState(platform::VK_LBUTTON, true);
  Send(platform::WM_LBUTTONDOWN, 0, At(bx, 180));
  Send(platform::WM_LBUTTONUP, 0, At(bx, 180));
  platform::SetButtonState(platform::VK_LBUTTON, false);
  const auto again = TakePosts(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(m_windows.Posts().size(), 2u);
  EXPECT_EQ(again[0].first.message, WM_ENGINE_LBUTTONDOWN);
  EXPECT_EQ(again[1].first.message, WM_ENGINE_LBUTTONUP);
}

// While a scene is being drawn (the renderer holds the playable collection's lock around each scene it draws; held
// here for as long as the test likes), a page floods its interactive window with moves and a drag: each call of the
// main thread (this one) hands the event over and returns, and another page's calls on its own window are answered
// too. Once the drawing ends, every handler of both windows runs, each window's in the order its events came.
TEST_F(MouseInputTest, PointerEventsOverASceneBeingDrawnHoldUpNoCallAndRunInOrderOnceItIsDrawn) {
  constexpr uint32_t kOther = 30;
  constexpr platform::HWND kOtherChild = kOther + 1;
  Windowed();
  Window(kOther, 640, 360, 1);
  Bind(kOther, 0, kStation, kChannel);
  Commit();
  // A scene instance each: a script's posts go to every window showing its instance.
  for (const uint32_t client : {kClient, kOther}) {
    Show(client, 0, 0,
         SceneOf({WithScript(Box("A", -3.0f), kForwardingScript), WithScript(Box("B", 3.0f), kForwardingScript)},
                 client));
  }
  const int16_t ax = PixelOf("A");
  const int16_t bx = PixelOf("B");
  PickAt(0, 0);
  PickAt(0, 0);  // nothing picked now or before
  {
    platform::RecursiveLock hold(m_engine->GetWindowLock());
    for (const uint32_t client : {kClient, kOther}) {
      JEX_RenderWindow* window = m_engine->FindRenderWindow(client);
      window->flags.SetBits(kWindowBackEndReady);
      window->interactive = 1;
      window->page = client;  // a page each
    }
  }
  m_windows.Clear();

  std::promise<void> drawing;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> held{false};
  m_render->onDrawFrame = [&] {
    if (held.exchange(true)) return;
    platform::RecursiveLock playables(m_engine->GetPlayables().GetLock());
    drawing.set_value();
    released.wait();
  };
  std::thread frame([this] { m_engine->Tick(); });
  ASSERT_EQ(drawing.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  using Clock = std::chrono::steady_clock;
  // Runs the calls as the main thread would, answering the longest one in ms (-1 when they did not come back).
  const auto timed = [](const char* name, std::function<void()> calls, int count) {
    const auto start = Clock::now();
    auto done = std::async(std::launch::async, [&] {
      calls();
      return true;
    });
    const bool answered = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("figure: %s: %d calls answered in %.3f ms (%.3f ms each) while a scene was being drawn\n", name,
                count, total, total / count);
    EXPECT_TRUE(answered) << name << " waited for the scene being drawn";
    return answered;
  };
  const auto proc = [](platform::HWND child, platform::UINT message, int16_t x) {
    RenderChildWindowProc(child, message, 0, At(x, 180));
  };
  constexpr int kMoves = 200;
  timed("the drawn page's moves and drag", [&] {
    proc(kChild, platform::WM_MOUSEMOVE, ax);  // enters A: its pick waits for the drawing
    for (int i = 0; i < kMoves; ++i) proc(kChild, platform::WM_MOUSEMOVE, static_cast<int16_t>(ax + i % 2));
    platform::SetButtonState(platform::VK_LBUTTON, true);
    proc(kChild, platform::WM_LBUTTONDOWN, ax);
    for (int i = 0; i < kMoves; ++i) proc(kChild, platform::WM_MOUSEMOVE, static_cast<int16_t>(bx + i % 2));
    proc(kChild, platform::WM_LBUTTONUP, bx);
    platform::SetButtonState(platform::VK_LBUTTON, false);
  }, 2 * kMoves + 3);
  timed("another page's move on its own window", [&] { proc(kOtherChild, platform::WM_MOUSEMOVE, ax); }, 1);
  timed("another page's SubmitMessage of a click (look-up, window procedure)", [&] {
    for (const platform::UINT message : {platform::WM_LBUTTONDOWN, platform::WM_LBUTTONUP}) {
      {
        platform::RecursiveLock windows(m_engine->GetWindowLock());
        ASSERT_NE(m_engine->FindRenderWindow(kOther), nullptr);
      }
      platform::SetButtonState(platform::VK_LBUTTON, message == platform::WM_LBUTTONDOWN);
      proc(kOtherChild, message, ax);
    }
  }, 2);
  timed("the frame count", [&] { m_engine->GetFramesPerSecond(); }, 1);
  EXPECT_TRUE(m_windows.Posts().empty()) << "a handler ran while the scene was being drawn";

  release.set_value();
  frame.join();
  m_render->onDrawFrame = nullptr;
  ASSERT_TRUE(m_engine->WaitForPointerEvents(std::chrono::seconds(10)));
  const auto posts = TakePosts(8);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(m_windows.Posts().size(), 8u);
  std::map<uint32_t, std::vector<std::string>> seen;
  for (const auto& [post, name] : posts) {
    seen[post.window].push_back(post.message == WM_ENGINE_USERSCRIPT ? name
                                                                     : std::to_string(post.message) + " " + name);
  }
  const std::string down = std::to_string(WM_ENGINE_LBUTTONDOWN) + " A";
  EXPECT_EQ(seen[kClient], (std::vector<std::string>{"A Entered|A", down, "B Left|from B",
                                                     std::to_string(WM_ENGINE_LBUTTONUP) + " B", "B Entered|B"}));
  EXPECT_EQ(seen[kOther],
            (std::vector<std::string>{"A Entered|A", down, std::to_string(WM_ENGINE_LBUTTONUP) + " A"}));
}

// A move's new position, its pick and its enter/leave state change together, under one hold of the window lock and
// the pick lock: a reader of the window (a call of the main thread, the frame), let in at every chance, never finds
// the new position with the old pick.
TEST_F(MouseInputTest, AMoveLetsAWaitingFrameInOnlyOnceItsPickIsDone) {
  Windowed();
  Show(kClient, 0, 0, SceneOf({Box("A", -3.0f), Box("B", 3.0f)}, 100));
  const int16_t ax = PixelOf("A");
  const int16_t bx = PixelOf("B");
  Ready(true);
  platform::RecursiveMutex& windows = m_engine->GetWindowLock();
  std::mutex* pickLock = nullptr;
  {
    platform::RecursiveLock hold(windows);
    pickLock = &m_engine->FindRenderWindow(kClient)->pickLock;
  }
  Send(platform::WM_MOUSEMOVE, 0, At(ax, 180));
  const std::shared_ptr<JEX_Container> a = PickState().pickedObject;
  Send(platform::WM_MOUSEMOVE, 0, At(bx, 180));
  const std::shared_ptr<JEX_Container> b = PickState().pickedObject;
  ASSERT_TRUE(a && b && a != b);

  int halfDone = 0;
  for (int trial = 0; trial < 100; ++trial) {
    const bool toB = trial % 2 == 0;
    Send(platform::WM_MOUSEMOVE, 0, At(toB ? ax : bx, 180));
    // The move's pick stops at the pick state, holding the window lock; the reader comes to wait for that lock.
    std::unique_lock<std::mutex> stopped(*pickLock);
    std::thread move([&] { Send(platform::WM_MOUSEMOVE, 0, At(toB ? bx : ax, 180)); });
    while (windows.try_lock()) {
      windows.unlock();
      std::this_thread::yield();
    }
    std::atomic<bool> frameCame{false};
    int16_t seenX = 0;
    std::shared_ptr<JEX_Container> seenPick;
    std::thread frame([&] {
      frameCame = true;
      platform::RecursiveLock hold(windows);
      JEX_RenderWindow* window = m_engine->FindRenderWindow(kClient);
      std::lock_guard<std::mutex> pick(window->pickLock);
      seenX = window->mouseX;
      seenPick = window->pick.pickedObject;
    });
    while (!frameCame) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stopped.unlock();
    move.join();
    frame.join();
    if (seenX == (toB ? bx : ax) && seenPick != (toB ? b : a)) ++halfDone;
  }
  EXPECT_EQ(halfDone, 0) << "the frame got the window lock between a move's position and its pick";
}

// A press on an instance that shows in two layers of the window; one of the layers is taken out while the button
// is down: the instance still shows, so the release runs its up handler.
TEST_F(MouseInputTest, APressOutlastsATakeOutFromOneOfTheTwoLayersThatShowItsInstance) {
  Windowed();
  ASSERT_NE(SceneOf({WithScript(Box("A"), kForwardingScript)}, 100), nullptr);
  ASSERT_TRUE(m_engine->ExecuteTakeIn(100, kStation, kChannel, 0));
  ASSERT_TRUE(m_engine->ExecuteTakeIn(100, kStation, kChannel, 1));
  const int16_t ax = PixelOf("A");
  PickAt(0, 0);
  PickAt(0, 0);  // nothing picked now or before
  Ready(true);
  m_windows.Clear();

  Send(platform::WM_MOUSEMOVE, 0, At(ax, 180));  // enters A
  platform::SetButtonState(platform::VK_LBUTTON, true);
  Send(platform::WM_LBUTTONDOWN, 1, At(ax, 180));
  ASSERT_TRUE(m_engine->ExecuteTakeIn(0, kStation, kChannel, 1));
  const JEX_PickState pressed = PickState();
  EXPECT_EQ(pressed.leftFlag, 1);
  EXPECT_NE(pressed.leftObject, nullptr) << "the press is kept";
  EXPECT_NE(pressed.leftInstance, nullptr);
  Send(platform::WM_LBUTTONUP, 0, At(ax, 180));
  platform::SetButtonState(platform::VK_LBUTTON, false);

  // The enter and the down come for each layer the instance showed in then; the release ends it all.
  const auto posts = TakePosts(5);
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts.back().first.message, WM_ENGINE_LBUTTONUP) << "A's up handler";
  EXPECT_EQ(posts.back().second, "A");
  const auto down = std::find_if(posts.begin(), posts.end(),
                                 [](const auto& post) { return post.first.message == WM_ENGINE_LBUTTONDOWN; });
  ASSERT_NE(down, posts.end());
  EXPECT_TRUE(std::none_of(down, posts.end(),
                           [](const auto& post) { return post.first.message == WM_ENGINE_USERSCRIPT; }))
      << "the release enters nothing anew";
}

}  // namespace
}  // namespace services_test
