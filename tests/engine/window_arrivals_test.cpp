// Render windows coming and going while the frame loop runs: a removal never waits for a frame, and windows are made
// a few a frame, the client processes taking turns, while the windows already made keep being drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/engine/engine_test_env.h"

namespace engine_test {
namespace {

using namespace std::chrono_literals;

class WindowArrivals : public EngineTest {
 protected:
  // Windows of one more page each of `process`, each with a viewport, none begun yet.
  std::vector<JEX_RenderWindow*> Pages(int32_t process, uint32_t firstClient, uint32_t count) {
    std::vector<JEX_RenderWindow*> made;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t client = firstClient + 2 * i;
      made.push_back(PageWindow(client, client, process, 1));
    }
    return made;
  }
  static size_t Begun(const std::vector<JEX_RenderWindow*>& windows) {
    return static_cast<size_t>(std::count_if(windows.begin(), windows.end(), [](auto* w) { return w->begun; }));
  }
};

// The frame loop is held inside a window's drawing while another process's 300 windows wait to be made. A client
// removes its window and returns all the same; the window is found no more, and other clients register, find, resize
// and remove windows meanwhile. Once the frame goes on, the next one releases the removed windows' drawing resources.
TEST_F(WindowArrivals, RemovalReturnsWhileTheFrameLoopIsHeld) {
  JEX_RenderWindow* drawn = PageWindow(10, 10, 1, 1);
  JEX_RenderWindow* leaving = PageWindow(20, 20, 3, 1);
  m_engine->Tick();
  ASSERT_TRUE(drawn->begun && leaving->begun);
  Pages(2, 1000, 300);

  std::mutex gateLock;
  std::condition_variable gateChanged;
  bool held = false;
  bool open = false;
  std::atomic<bool> armed{false};
  m_render->onDrawFrame = [&] {
    if (!armed.exchange(false)) return;
    std::unique_lock<std::mutex> hold(gateLock);
    held = true;
    gateChanged.notify_all();
    gateChanged.wait(hold, [&] { return open; });
  };
  const auto openGate = [&] {
    std::lock_guard<std::mutex> hold(gateLock);
    open = true;
    gateChanged.notify_all();
  };
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> frames{0};
  std::thread loop([&] {
    while (!stop.load()) {
      m_engine->Tick();
      frames.fetch_add(1);
    }
  });
  struct Ender {
    std::function<void()> end;
    ~Ender() { end(); }
  } ender{[&] {
    openGate();
    stop.store(true);
    if (loop.joinable()) loop.join();
  }};
  // Held once the loop has made some of the other process's windows (8 a frame here) and has more to make.
  while (frames.load() < 2) std::this_thread::yield();
  armed.store(true);
  {
    std::unique_lock<std::mutex> hold(gateLock);
    ASSERT_TRUE(gateChanged.wait_for(hold, 120s, [&] { return held; })) << "the frame loop never drew";
  }
  const uint64_t heldAt = frames.load();

  m_engine->RemoveRenderWindow(20);
  EXPECT_EQ(m_engine->FindRenderWindow(20), nullptr);
  EXPECT_EQ(m_engine->RemovedWindowCount(), 1u);
  // Another client's calls, on a thread of their own, are answered while the frame is still held.
  std::thread other([&] {
    ASSERT_NE(m_engine->CreateRenderWindow(30, 31, 64, 48, 0, false), nullptr);
    EXPECT_TRUE(m_engine->CreateViewports(30, 2));
    EXPECT_NE(m_engine->FindRenderWindow(30), nullptr);
    EXPECT_TRUE(m_engine->ResizeRenderWindow(30, 80, 60));
    m_engine->RemoveRenderWindow(1000);
    EXPECT_EQ(m_engine->FindRenderWindow(1000), nullptr);
  });
  other.join();
  {
    std::lock_guard<std::mutex> hold(gateLock);
    EXPECT_TRUE(held && !open);
  }
  EXPECT_EQ(frames.load(), heldAt) << "a frame ended while the loop was held";
  EXPECT_EQ(m_engine->RemovedWindowCount(), 2u);
  EXPECT_EQ(m_windows.destroyed, (std::vector<uint32_t>{21, 1001})) << "the child windows go with the removals";

  openGate();
  // The held frame ends, and the one after it begins after the removed windows were released.
  while (frames.load() < heldAt + 2) std::this_thread::yield();
  ender.end();
  EXPECT_EQ(m_engine->RemovedWindowCount(), 0u);
  EXPECT_EQ(Graphics("ReleaseRenderWindow").size(), 2u);
  EXPECT_EQ(m_engine->FindRenderWindow(20), nullptr);
  EXPECT_NE(m_engine->FindRenderWindow(30), nullptr);
}

// Another process's 300 windows arrive at once, next to a page already drawn. Each frame makes a few of them; with
// a window that takes longer to make than the frame's making budget (and its drawing budget), one a frame. A window
// of a third process that comes meanwhile is made within as many frames as there are processes with windows waiting,
// and the page drawn before keeps being drawn in every frame: the making is not charged to the frame's budget.
TEST_F(WindowArrivals, WindowsAreMadeAFewAFrameAndANewProcessIsMadeWithinItsTurn) {
  m_clock.drawTimeByHand = true;
  struct Case {
    const char* name;
    std::chrono::milliseconds makingTakes;
    size_t mostMadeInAFrame;
  };
  for (const Case& c : {Case{"quick to make", 0ms, 8}, Case{"slow to make", 45ms, 1}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // The first window goes first in every frame; the page drawn before is one like the others.
    PageWindow(8, 8, 4, 1);
    JEX_RenderWindow* before = PageWindow(10, 10, 1, 1);
    m_engine->Tick();
    ASSERT_TRUE(before->begun);
    // A window's first picture, its making, takes the time the case says; the later ones none.
    std::set<uint32_t> pictured{0, before->id};
    m_render->onDrawWindow = [&](const JEX_RenderWindow& window) {
      if (pictured.insert(window.id).second) m_clock.AdvanceDrawTime(c.makingTakes);
    };
    const std::vector<JEX_RenderWindow*> arriving = Pages(2, 1000, 300);

    size_t mostMade = 0;
    size_t framesForAll = 0;
    size_t framesForNew = 0;
    JEX_RenderWindow* late = nullptr;
    size_t beforeDrawn = 0;
    size_t lastBegun = 0;
    while (Begun(arriving) < arriving.size() && framesForAll < 1000) {
      if (framesForAll == 10) late = PageWindow(5000, 5000, 3, 1);
      m_render->calls.clear();
      m_render->graphics.ClearCalls();
      m_engine->Tick();
      ++framesForAll;
      if (!m_render->CallsStartingWith("DrawFrame " + std::to_string(before->id) + " ").empty()) ++beforeDrawn;
      const size_t begun = Begun(arriving);
      mostMade = std::max(mostMade, begun - lastBegun + (late != nullptr && late->begun && framesForNew == 0));
      lastBegun = begun;
      if (late != nullptr && framesForNew == 0 && late->begun) framesForNew = framesForAll - 10;
    }
    std::printf("figure: %s: 300 windows of one process made in %zu frames, at most %zu in a frame; a window of "
                "another process made %zu frames after it came; the page drawn before drawn in %zu of the %zu "
                "frames\n",
                c.name, framesForAll, mostMade, framesForNew, beforeDrawn, framesForAll);
    EXPECT_EQ(Begun(arriving), arriving.size());
    EXPECT_LE(mostMade, c.mostMadeInAFrame);
    ASSERT_NE(late, nullptr);
    EXPECT_GE(framesForNew, 1u);
    EXPECT_LE(framesForNew, 2u) << "two processes had windows waiting";
    EXPECT_EQ(beforeDrawn, framesForAll);
    m_render->onDrawWindow = nullptr;
  }
}

}  // namespace
}  // namespace engine_test
