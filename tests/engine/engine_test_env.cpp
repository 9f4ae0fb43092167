// The engine test fixture.
#include "tests/engine/engine_test_env.h"

#include "core/config.h"

namespace engine_test {

JEX_EngineOptions SmallEngineOptions(JEX_IEngineClock* clock, JEX_IWindowSystem* windows,
                                     RecordingRenderEngine** made,
                                     std::shared_ptr<RecordingMediaEngine> media) {
  JEX_EngineOptions options;
  options.clock = clock;
  options.windows = windows;
  options.makeFactory = [made, media] { return std::make_unique<RecordingFactory>(made, media); };
  options.cacheLimits.initialSize = 64 * 1024;
  options.cacheLimits.maxSize = 256 * 1024;
  options.cacheLimits.deleteRetryMs = 0;
  return options;
}

void EngineTest::SetUp() {
  m_engine = std::make_unique<JEX_Engine>(SmallEngineOptions(&m_clock, &m_windows, &m_render, m_media));
  m_engine->StartGraphics();
  // StartGraphics has the factory fill m_render; if it stays null, this fatal failure keeps the
  // test body from running.
  ASSERT_NE(m_render, nullptr);
}

void EngineTest::TearDown() { m_engine.reset(); }

// Viewports are left unbound, so a test calls Bind and then Commit. The child handle is client +
// 1: client 10 also takes 11.
JEX_RenderWindow* EngineTest::Window(uint32_t client, uint16_t width, uint16_t height, uint32_t viewports) {
  JEX_RenderWindow* window = m_engine->CreateRenderWindow(client, client + 1, width, height, 0, false);
  if (viewports > 0) m_engine->CreateViewports(client, viewports);
  return window;
}

JEX_RenderWindow* EngineTest::PageWindow(uint32_t client, uint64_t page, int32_t process, uint32_t viewports) {
  JEX_RenderWindow* window = Window(client, 64, 48, viewports);
  window->page = page;
  window->pageProcess = process;
  return window;
}

// A failed assertion leaves only this helper; the calling test continues.
void EngineTest::Bind(uint32_t client, uint32_t viewportId, uint32_t station, uint32_t channel) {
  JEX_Viewport* viewport = m_engine->FindViewport(client, viewportId);
  ASSERT_NE(viewport, nullptr);
  viewport->stationId = station;
  viewport->channelId = channel;
}

void EngineTest::Commit(std::vector<ChannelChange>* changes) { ASSERT_TRUE(m_engine->CommitViewportChanges(changes)); }

void EngineTest::Show(uint32_t client, uint32_t viewportId, uint32_t layer,
                      const std::shared_ptr<JEX_IPlayableObject>& playable) {
  {
    // The window lock is taken before the viewport lock, and it keeps the found window valid while
    // its layer is set.
    platform::RecursiveLock windows(m_engine->GetWindowLock());
    JEX_RenderWindow* window = m_engine->FindRenderWindow(client);
    ASSERT_NE(window, nullptr);
    platform::RecursiveLock viewports(window->viewportLock);
    JEX_Viewport* viewport = window->FindViewport(viewportId);
    ASSERT_NE(viewport, nullptr);
    ASSERT_TRUE(viewport->SetLayerInstance(layer, playable));
  }
  // Runs after the block above has released both locks.
  m_engine->RefreshPlayableStates();
}

std::shared_ptr<FakePlayable> EngineTest::Playable(uint32_t id, uint64_t loadTick) {
  auto playable = std::make_shared<FakePlayable>(id, loadTick);
  m_engine->AddPlayable(playable);
  return playable;
}

}  // namespace engine_test
