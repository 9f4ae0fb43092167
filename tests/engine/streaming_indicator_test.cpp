// The built-in streaming indicator, driven by a decoder through the engine interface.
#include <gtest/gtest.h>

#include "tests/engine/engine_test_env.h"
#include "tests/engine/indicator_scene.h"
#include "tests/support/temp_dir.h"

namespace engine_test {
namespace {

constexpr uint32_t kStation = 9;
constexpr uint32_t kExternalId = 0x5EED;

class StreamingIndicatorTest : public EngineTest {
 protected:
  std::shared_ptr<JEX_SceneInstance> Indicator() {
    return LoadBuiltInIndicator(*m_engine, m_folder, pomly_tools::IndicatorKind::Streaming, kStation, kExternalId, 77);
  }

  pomly_test::TempDir m_folder;
};

TEST_F(StreamingIndicatorTest, StatesDriveTheInOutAndProgressDirectors) {
  JEX_RenderWindow* window = Window(10, 640, 360, 1);
  Bind(10, 0, kStation, 1);
  Commit();
  const auto indicator = Indicator();
  window->SetStreamingIndicator("Progress", "InOut", indicator);
  auto active = [&](const char* director) {
    platform::RecursiveLock hold(m_engine->GetPlayables().GetLock());
    return indicator->IsDirectorActive(director);
  };

  struct Case {
    const char* name;
    int32_t state;
    uintptr_t source;
    uint32_t client;
    bool inOut, progress;
  };
  // The station is found through the station map, the window by its client handle; what reaches neither, or a
  // state other than 0 and 1, changes nothing.
  const std::vector<Case> cases = {
      {"nothing addressed", 0, 0, 0, false, false},
      {"unknown state", 2, kStation, 0, false, false},
      {"unknown client window", 0, 0, 99, false, false},
      {"comes in by station", 0, kStation, 0, true, true},
      {"goes out by window", 1, 0, 10, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_engine->ShowStreamingIndicator(c.state, reinterpret_cast<void*>(c.source), c.client);
    EXPECT_EQ(active("InOut"), c.inOut);
    EXPECT_EQ(active("Progress"), c.progress);
  }
}

}  // namespace
}  // namespace engine_test
