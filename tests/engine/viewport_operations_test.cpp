// Client calls on single viewports: sizes, order, camera ids, flags, rectangles and hit tests.
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "tests/engine/engine_test_env.h"

namespace engine_test {
namespace {

constexpr uint32_t kClient = 20;

// Each test starts from one 640 x 360 window with viewports 0 to 3, each of which starts at a z
// equal to its id; the expected orders and hits below build on that.
class ViewportOperationsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Window(kClient, 640, 360, 4);
  }
  // The id must be one the window has, as the pointer found is dereferenced without a check.
  JEX_Viewport& V(uint32_t id) { return *m_engine->FindViewport(kClient, id); }
  std::vector<uint32_t> Order() {
    // The window lock is held for the whole walk, so the list can't change under the loop; the ids
    // are copied out and compared after it is released.
    platform::RecursiveLock windows(m_engine->GetWindowLock());
    JEX_RenderWindow* window = m_engine->FindRenderWindow(kClient);
    std::vector<uint32_t> ids;
    for (const JEX_Viewport& viewport : window->viewports) ids.push_back(viewport.id);
    return ids;
  }
};

TEST_F(ViewportOperationsTest, SizesClampAsEachSetterSays) {
  struct Case {
    const char* name;
    std::function<bool()> call;
    uint16_t width, height;
  };
  // The rows run in order on viewport 0 and each builds on the sizes left before it: the third
  // sets only the width to 20, and its height of 360 is what the second row's clamp left.
  const std::vector<Case> cases = {
      {"width clamps to the window", [&] { return m_engine->SetViewportWidth(kClient, 0, 5000); }, 640, 360},
      {"height clamps to the window", [&] { return m_engine->SetViewportHeight(kClient, 0, 100000); }, 640, 360},
      {"smaller width kept", [&] { return m_engine->SetViewportWidth(kClient, 0, 20); }, 20, 360},
      {"position and size unclamped", [&] { return m_engine->SetViewportPositionAndSize(kClient, 0, -3, 7, 5000, 9); },
       5000, 9},
      {"above 65535 clamps, not wraps",
       [&] { return m_engine->SetViewportPositionAndSize(kClient, 0, 0, 0, 65536 + 10, 1 << 20); }, 65535, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.call());
    EXPECT_EQ(V(0).width.Get(), c.width);
    EXPECT_EQ(V(0).height.Get(), c.height);
  }
  int32_t top = 0, left = 0;
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(m_engine->SetViewportPositionAndSize(kClient, 1, -3, 7, 50, 60));
  EXPECT_TRUE(m_engine->GetViewportRect(kClient, 1, &top, &left, &width, &height));
  // The setter takes x before y, but the getter gives top before left, so -3, 7 reads back as 7,
  // -3. The 64-bit elements hold both the signed positions and the unsigned sizes without
  // conversion trouble.
  EXPECT_EQ(std::vector<int64_t>({top, left, width, height}), std::vector<int64_t>({7, -3, 50, 60}));
  // Each output may be null when the caller doesn't want it; the result still tells whether the
  // viewport exists.
  EXPECT_TRUE(m_engine->GetViewportRect(kClient, 1, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(m_engine->GetViewportRect(kClient, 9, &top, nullptr, nullptr, nullptr));
  EXPECT_FALSE(m_engine->GetViewportRect(99, 1, &top, nullptr, nullptr, nullptr));
}

TEST_F(ViewportOperationsTest, MissingTargetsAndOutOfRangeArgumentsChangeNothing) {
  const std::vector<std::pair<const char*, std::function<bool()>>> refused = {
      {"unknown window", [&] { return m_engine->SetViewportWidth(99, 0, 10); }},
      {"unknown viewport", [&] { return m_engine->SetViewportHeight(kClient, 9, 10); }},
      {"camera layer 3", [&] { return m_engine->SetViewportCameraId(kClient, 4, 0, 3); }},
      {"audio slot 32", [&] { return m_engine->SetViewportAudioLevel(32, 0, kClient, 0); }},
      {"video slot 32", [&] { return m_engine->SetViewportVideoInput(32, kClient, 0, "cam"); }},
      {"video name over 1024 bytes",
       [&] { return m_engine->SetViewportVideoInput(0, kClient, 0, std::string(1025, 'x')); }},
      {"z NaN", [&] { return m_engine->SetViewportZIndex(kClient, 0, std::nanf("")); }},
      {"active, unknown viewport", [&] { return m_engine->SetViewportActive(kClient, 9, false); }},
  };
  for (const auto& [name, call] : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(call());
  }
  // Still unset at -1: the refused layer 3 did not spill into layer 0.
  EXPECT_EQ(V(0).cameraIds[0].Get(), -1);
  EXPECT_EQ(V(0).videoSources[0], "");
  // A NaN compares false with every number, so storing it as a z would leave the viewports without
  // a valid order.
  EXPECT_EQ(Order(), std::vector<uint32_t>({0, 1, 2, 3}));
  // The limit is inclusive: 1024 bytes pass where 1025 were refused above.
  EXPECT_TRUE(m_engine->SetViewportVideoInput(0, kClient, 0, std::string(1024, 'x')));
}

TEST_F(ViewportOperationsTest, ZOrderIsStableAndFlagsAndCamerasAreStored) {
  EXPECT_TRUE(m_engine->SetViewportZIndex(kClient, 3, 0.0f));
  // Viewport 3 now ties with viewport 0 at z 0 and stays behind it, as it was before, while both
  // precede z 1 and z 2.
  EXPECT_EQ(Order(), std::vector<uint32_t>({0, 3, 1, 2})) << "equal z keep their order";
  EXPECT_TRUE(m_engine->SetViewportZIndex(kClient, 0, 10.0f));
  EXPECT_EQ(Order(), std::vector<uint32_t>({3, 1, 2, 0}));

  EXPECT_TRUE(m_engine->SetViewportCameraId(kClient, 4, 1, 2));
  EXPECT_TRUE(m_engine->SetViewportCameraId(kClient, -4, 1, 1));
  EXPECT_EQ(V(1).cameraIds[2].Get(), 4);
  // A negative camera id is stored as 0, not as given and not as the -1 of a layer never set.
  EXPECT_EQ(V(1).cameraIds[1].Get(), 0);

  EXPECT_TRUE(m_engine->SetViewportRemoveBackground(kClient, 1, false));
  EXPECT_TRUE(m_engine->SetViewportAutoRemoveOverlayBackground(kClient, 1, true));
  EXPECT_TRUE(m_engine->SetViewportActive(kClient, 1, false));
  // Comparing the whole value also shows that the active and remove-background bits are clear.
  EXPECT_EQ(V(1).flags.Get(), kViewportRemoveOverlayBackground);
}

TEST_F(ViewportOperationsTest, HitTestPicksTheTopmostBoundActiveViewport) {
  // Viewport 1 (z 1) and 3 (z 3) overlap at (50, 50); viewport 2 covers it too but is bound to no station.
  for (uint32_t id : {1u, 2u, 3u}) ASSERT_TRUE(m_engine->SetViewportPositionAndSize(kClient, id, 0, 0, 100, 100));
  Bind(kClient, 1, 5, 1);
  Bind(kClient, 3, 5, 1);
  ASSERT_TRUE(m_engine->SetViewportPositionAndSize(kClient, 0, 200, 0, 100, 100));
  Bind(kClient, 0, 5, 1);
  struct Case {
    const char* name;
    int32_t x, y;
    int64_t id;
  };
  const std::vector<Case> cases = {
      {"overlap answers the larger z", 50, 50, 3},
      {"right edge is inside", 100, 100, 3},
      {"just outside", 101, 50, -1},
      {"the viewport at z 0", 300, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(m_engine->GetViewportIdAt(kClient, c.x, c.y), c.id);
  }
  // With 3 out, viewport 2 has the next larger z at this point but is unbound, so the hit falls
  // through to 1.
  ASSERT_TRUE(m_engine->SetViewportActive(kClient, 3, false));
  EXPECT_EQ(m_engine->GetViewportIdAt(kClient, 50, 50), 1) << "inactive viewports are never hit";
  // left + width beyond 32 bits does not wrap into a miss.
  ASSERT_TRUE(m_engine->SetViewportPositionAndSize(kClient, 0, std::numeric_limits<int32_t>::max() - 10, 0, 60000, 10));
  // The right edge is 2147483637 + 60000 = 2147543637, past the 32-bit maximum of 2147483647;
  // wrapped, it would be negative and lie left of the point.
  EXPECT_EQ(m_engine->GetViewportIdAt(kClient, std::numeric_limits<int32_t>::max(), 5), 0);
  // An unknown window answers -1 like a miss, since 0 is a valid viewport id.
  EXPECT_EQ(m_engine->GetViewportIdAt(99, 50, 50), -1);
}

// The frame holds the window lock while it draws a window; the placement look-ups of the client calls answer without
// waiting for it.
TEST_F(ViewportOperationsTest, PlacementLookUpsDoNotWaitForTheFrameBeingDrawn) {
  std::promise<void> drawing;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> held{false};
  m_render->onDrawFrame = [&] {
    // Only the first draw blocks. A later one must return here, as setting the promise a second
    // time would throw.
    if (held.exchange(true)) return;
    drawing.set_value();
    released.wait();
  };
  std::thread frame([this] { m_engine->Tick(); });
  ASSERT_EQ(drawing.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The look-ups run on a thread of their own, so one that blocks on the lock shows up as a
  // timeout instead of hanging the test.
  auto lookUps = std::async(std::launch::async, [this] {
    uint32_t width = 0;
    const bool found = m_engine->GetViewportRect(kClient, 0, nullptr, nullptr, &width, nullptr);
    return std::make_pair(found ? width : 0u, m_engine->GetViewportIdAt(kClient, 5, 5));
  });
  // Taken before the release, because afterwards even a blocked look-up would finish and seem to
  // have answered in time.
  const bool answered = lookUps.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release.set_value();
  // The frame is released and joined before the assertion, which may leave the test early: a
  // thread still joinable at its destruction ends the program, and the hook uses locals of this
  // test.
  frame.join();
  ASSERT_TRUE(answered) << "a look-up waited for the frame";
  // Viewport 0 still has the window's width, and the hit test misses because nothing is bound
  // here; a failed rectangle look-up would give 0 in place of 640.
  EXPECT_EQ(lookUps.get(), std::make_pair(640u, int64_t{-1}));
}

}  // namespace
}  // namespace engine_test
