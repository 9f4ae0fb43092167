// The built-in downloading indicator (directors "InOut" and "Progress", text control "Number"), driven by the
// download progress of two imports in two windows.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/text_convert.h"
#include "scene/director.h"
#include "scene/scene.h"
#include "scene/scene_instance.h"
#include "tests/engine/engine_test_env.h"
#include "tests/engine/indicator_scene.h"

namespace engine_test {
namespace {

constexpr uint32_t kStation = 9;
constexpr uint32_t kA = 40;
constexpr uint32_t kB = 41;

class LoadingIndicatorScene : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    for (uint32_t client : {kA, kB}) {
      Window(client, 640, 360, 1);
      Bind(client, 0, kStation, 1);
    }
    Commit();
  }

  std::shared_ptr<JEX_SceneInstance> Indicator(uint32_t instanceId, uint32_t externalId) {
    return LoadBuiltInIndicator(*m_engine, m_folder, pomly_tools::IndicatorKind::Downloading, kStation, externalId,
                                instanceId);
  }

  // What an indicator shows: the number control's value, whether "InOut" runs and which way, and where
  // "Progress" stands as a share of its length.
  struct Shown {
    std::u16string number;
    bool in;
    bool reversed;
    float progress;
  };
  Shown Of(const std::shared_ptr<JEX_SceneInstance>& indicator) {
    platform::RecursiveLock hold(m_engine->GetPlayables().GetLock());
    const std::shared_ptr<JEX_Scene> scene = indicator->GetScene();
    const auto number = scene->GetControlChannelMap().find(u"Number");
    const float end = indicator->GetDirectorEndTime("Progress");
    const std::shared_ptr<JEX_Director> inOut =
        scene->GetRootDirector() ? scene->GetRootDirector()->FindDirector("InOut") : nullptr;
    return {number != scene->GetControlChannelMap().end() ? number->second : u"?",
            indicator->IsDirectorActive("InOut"), inOut != nullptr && inOut->IsReversed(),
            end > 0 ? indicator->GetDirectorCurrentTime("Progress") / end : -1.0f};
  }

  pomly_test::TempDir m_folder;
};

TEST_F(LoadingIndicatorScene, TwoImportsInTwoWindowsDriveTheScenesDirectorsAndNumber) {
  const auto a = Indicator(77, 0x10AD);
  const auto b = Indicator(78, 0x10AE);
  m_engine->SetDownloadingIndicator(kA, 77, "Progress", "InOut", "Number", false);
  m_engine->SetDownloadingIndicator(kB, 78, "Progress", "InOut", "Number", false);
  m_engine->RegisterPendingImport(kStation, kA);
  m_engine->RegisterPendingImport(kStation, kA);

  struct Step {
    const char* name;
    uint32_t client;
    int32_t state;
    int64_t done, total;
    std::u16string number;
    bool in, reversed;
    float progress;
  };
  const Step steps[] = {
      {"window A's first download starts, 2 pending", kA, 1, 0, 100, u"2", true, false, 0.0f},
      {"half way", kA, 1, 50, 100, u"2", true, false, 0.5f},
      {"past its total", kA, 1, 300, 100, u"2", true, false, 1.0f},
      {"no total", kA, 1, 5, 0, u"2", true, false, 0.0f},
      {"negative total", kA, 1, 5, -7, u"2", true, false, 0.0f},
      {"ends with 2 pending: stays in", kA, 0, 100, 100, u"2", true, false, 0.0f},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    m_engine->UpdateLoadingDisplay(s.client, 0, s.state, s.done, s.total);
    const Shown shown = Of(a);
    EXPECT_EQ(WideToUtf8(shown.number), WideToUtf8(s.number));
    EXPECT_EQ(shown.in, s.in);
    EXPECT_EQ(shown.reversed, s.reversed);
    EXPECT_NEAR(shown.progress, s.progress, 1e-4f);
  }

  // Window B's download starts: B comes in with its own count, A's indicator goes out (runs back).
  m_engine->RegisterPendingImport(kStation, kB);
  m_engine->UpdateLoadingDisplay(kB, 0, 1, 0, 10);
  EXPECT_EQ(WideToUtf8(Of(b).number), "1");
  EXPECT_TRUE(Of(b).in);
  EXPECT_FALSE(Of(b).reversed);
  EXPECT_TRUE(Of(a).reversed) << "the shown indicator of the other window goes out";
  EXPECT_EQ(m_engine->GetLoadingDisplayWindow()->clientWindow, kB);

  // A's count falls to 1 while its next download runs: the number follows; at its end A goes out.
  m_engine->UnregisterPendingImport(kStation, kA);
  m_engine->UpdateLoadingDisplay(kA, 0, 1, 0, 4);
  m_engine->UpdateLoadingDisplay(kA, 0, 1, 1, 4);
  EXPECT_EQ(WideToUtf8(Of(a).number), "1");
  EXPECT_NEAR(Of(a).progress, 0.25f, 1e-4f);
  m_engine->UpdateLoadingDisplay(kA, 0, 0, 4, 4);
  EXPECT_TRUE(Of(a).reversed) << "the last import's end takes the indicator out";
  EXPECT_EQ(m_engine->PendingImportCountText(), u"1");
}

}  // namespace
}  // namespace engine_test
