// The built-in indicator scenes the build places beside the engine program: they load, and the loading display
// finds and drives their directors.
#include <gtest/gtest.h>

#include "tests/engine/engine_test_env.h"
#include "tests/engine/indicator_scene.h"
#include "tests/support/temp_dir.h"

namespace engine_test {
namespace {

constexpr uint32_t kStation = 9;

class BuiltInIndicatorTest : public EngineTest {
 protected:
  std::shared_ptr<JEX_SceneInstance> Load(pomly_tools::IndicatorKind kind, uint32_t externalId) {
    return LoadBuiltInIndicator(*m_engine, m_folder, kind, kStation, externalId, externalId);
  }

  pomly_test::TempDir m_folder;
};

TEST_F(BuiltInIndicatorTest, BothScenesLoadWithTheirDirectorsAndTheDownloadingOneComesInWhenADownloadStarts) {
  JEX_RenderWindow* window = Window(10, 640, 360, 1);
  Bind(10, 0, kStation, 1);
  Commit();
  const auto downloading = Load(pomly_tools::IndicatorKind::Downloading, 0x5EED);
  const auto streaming = Load(pomly_tools::IndicatorKind::Streaming, 0x5EEE);
  for (const auto& indicator : {downloading, streaming}) {
    platform::RecursiveLock hold(m_engine->GetPlayables().GetLock());
    ASSERT_TRUE(indicator->GetScene());
    // Both directors have an end, so a fraction of the progress can be shown.
    EXPECT_EQ(indicator->ShowDirectorAtFraction("Progress", 0.5f), ResultDone);
    EXPECT_EQ(indicator->ShowDirectorAtFraction("InOut", 0.0f), ResultDone);
    EXPECT_FALSE(indicator->IsDirectorActive("InOut"));
  }

  window->SetDownloadingIndicator("Progress", "InOut", "Number", downloading);
  m_engine->UpdateLoadingDisplay(10, 0, 1, 0, 100);
  platform::RecursiveLock hold(m_engine->GetPlayables().GetLock());
  EXPECT_TRUE(downloading->IsDirectorActive("InOut"));
}

}  // namespace
}  // namespace engine_test
