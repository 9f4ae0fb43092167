// The streaming indicator a decoder drives through the engine interface, on a scene built from a scene file.
#include <gtest/gtest.h>

#include "core/text_convert.h"
#include "loader/object_manager.h"
#include "loader/scene_import.h"
#include "scene/scene_instance.h"
#include "tests/engine/engine_test_env.h"
#include "tests/support/temp_dir.h"
#include "tools/scene_composer.h"

namespace engine_test {
namespace {

constexpr uint32_t kStation = 9;
constexpr uint32_t kExternalId = 0x5EED;

class StreamingIndicatorTest : public EngineTest {
 protected:
  // An indicator scene: the directors "InOut" and, as its sibling, "Progress", each over one channel.
  std::shared_ptr<JEX_SceneInstance> Indicator() {
    pomly_tools::SceneComposer composer;
    const int32_t transformation = composer.Transformation({});
    pomly_tools::FloatChannelSpec channel;
    channel.target = transformation;
    channel.property = 1;
    channel.components = 3;
    channel.values = {0, 0, 0, 1, 1, 1};
    pomly_tools::DirectorSpec progress;
    progress.name = "Progress";
    progress.autoStart = false;
    progress.channels = {composer.FloatChannel(channel)};
    const int32_t progressId = composer.Director(progress);
    pomly_tools::DirectorSpec inOut;
    inOut.name = "InOut";
    inOut.autoStart = false;
    inOut.channels = {composer.FloatChannel(channel)};
    inOut.nextSibling = progressId;
    const int32_t inOutId = composer.Director(inOut);
    composer.Container({1, transformation, 0, {}, 0});
    const std::string path = m_folder.File("indicator.jex");
    EXPECT_TRUE(composer.Compose(1, 0, inOutId).Build().WriteTo(path));
    JexObjectManager& manager = *JexObjectManager::Instance();
    EXPECT_EQ(ImportSceneFile(manager, Utf8ToWide(path), kStation, kExternalId), kImportDone);
    auto instance = std::make_shared<JEX_SceneInstance>(77, 1, manager.BuildScene(kStation, kExternalId));
    m_engine->AddPlayable(instance);
    return instance;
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
