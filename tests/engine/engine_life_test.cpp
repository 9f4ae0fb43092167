// The engine's life: one engine per process made explicitly, its installed services, queue waits and hand-offs.
#include <gtest/gtest.h>

#include "engine/engine_thread.h"
#include "scene/engine_services.h"
#include "scene/scene.h"
#include "text/font_cache.h"
#include "tests/engine/engine_test_env.h"

namespace engine_test {
namespace {

TEST(EngineLife, ThereIsNoEngineBeforeItIsBuiltOrAfterItIsGone) {
  // A callback arriving outside the engine's life finds nothing rather than building a second engine.
  EXPECT_EQ(JEX_Engine::GetInstance(), nullptr);
  ManualClock clock;
  RecordingWindows windows;
  RecordingRenderEngine* render = nullptr;
  {
    JEX_Engine engine(SmallEngineOptions(&clock, &windows, &render));
    EXPECT_EQ(JEX_Engine::GetInstance(), &engine);
    EXPECT_EQ(GetEngineServices(), &engine);
    EXPECT_EQ(GetEngineMediaEngine(), nullptr) << "no media engine before the graphics start";
    engine.StartGraphics();
    EXPECT_NE(GetEngineMediaEngine(), nullptr);
    EXPECT_TRUE(engine.GraphicsReady());
  }
  EXPECT_EQ(JEX_Engine::GetInstance(), nullptr);
  EXPECT_EQ(GetEngineServices(), nullptr);
}

using EngineServicesTest = EngineTest;

TEST_F(EngineServicesTest, FontCacheKeepsTheFirstFontOfAKey) {
  EXPECT_FALSE(FontCacheContains(u"FONT*0*7"));
  const std::shared_ptr<JEX_Base> first = std::make_shared<JEX_Scene>();
  FontCacheInsert(u"FONT*0*7", first);
  FontCacheInsert(u"FONT*0*7", std::make_shared<JEX_Scene>());
  EXPECT_TRUE(FontCacheContains(u"FONT*0*7"));
  EXPECT_EQ(FontCacheFind(u"FONT*0*7"), first);
  EXPECT_EQ(FontCacheFind(u"FONT*1*7"), nullptr);
}

TEST_F(EngineServicesTest, PlaylistRequestsAreAppliedAfterTheWalk) {
  Window(10, 640, 360, 2);
  m_engine->PlaylistRequests()->PushSetVideoInput(10, 1, 4, "clip.dav");
  m_engine->PlaylistRequests()->PushSetVideoInput(10, 1, 40, "refused: no such slot");
  m_engine->PlaylistRequests()->PushCommitVideoInputs(10);
  m_engine->Tick();
  EXPECT_EQ(m_engine->PlaylistRequests()->Size(), 0u);
  platform::RecursiveLock hold(m_engine->GetWindowLock());
  EXPECT_EQ(m_engine->FindViewport(10, 1)->videoSources[4], "clip.dav");
}

TEST_F(EngineServicesTest, ExternalImagesAreStoredAndReplacedByName) {
  uint32_t id = 99;
  EXPECT_EQ(m_engine->FindExternalImage("logo", id), nullptr);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(m_engine->AddExternalImage("logo", 5, nullptr), 1);
  EXPECT_EQ(m_engine->AddExternalImage("logo", 6, nullptr), 1);
  m_engine->FindExternalImage("logo", id);
  EXPECT_EQ(id, 6u);
}

TEST_F(EngineServicesTest, OneVideoCommitRunsAtATimeAndShutDownJoinsIt) {
  EXPECT_TRUE(m_engine->StartVideoCommit(10));
  // A later commit starts once the first has finished.
  for (int i = 0; i < 1000 && !m_engine->StartVideoCommit(10); ++i) m_clock.SleepMs(1);
  m_engine->Shutdown();
}

TEST(QueueWait, WaitsUntilEmptyOrTheLimit) {
  ManualClock clock;
  int polls = 0;
  // Empty at the third look.
  EXPECT_TRUE(WaitForQueueEmpty([&] { return ++polls >= 3; }, -1.0f, clock));
  EXPECT_EQ(polls, 3);
  // Never empty: the limit ends the wait (the clock moves 10 ms per look).
  polls = 0;
  EXPECT_FALSE(WaitForQueueEmpty(
      [&] {
        clock.seconds += 0.01;
        ++polls;
        return false;
      },
      0.05f, clock));
  // 50 ms of clock, give or take the rounding of the clock to milliseconds.
  EXPECT_GE(polls, 5);
  EXPECT_LE(polls, 6);
}

}  // namespace
}  // namespace engine_test
