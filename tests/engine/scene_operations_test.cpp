// Scene instances on screen: loading from an imported scene file, take-in and take-out, UNLOAD, reloading an id.
#include <gtest/gtest.h>

#include "core/text_convert.h"
#include "loader/object_manager.h"
#include "loader/scene_import.h"
#include "scene/container.h"
#include "scene/scene_instance.h"
#include "tests/engine/engine_test_env.h"
#include "tests/support/temp_dir.h"
#include "tools/scene_composer.h"

namespace engine_test {
namespace {

// Station and external id together are the key the scene is imported and loaded under, while
// station and channel name the record that take-ins, take-outs and look-ups address. The two pairs
// meet only in the station.
constexpr uint32_t kStation = 5;
constexpr uint32_t kChannel = 2;
constexpr uint32_t kExternalId = 0xA11CE;
constexpr uint32_t kClient = 10;

// Two kinds of instance are used here: a real scene, written to disk, imported and loaded, for the
// life cycle test, and the environment's Playable() fakes where only layers, states and reset
// counts matter. Both are shown through the viewports that TwoBoundViewports commits.
class SceneOperationsTest : public EngineTest {
 protected:
  // Writes a scene file (one container under a transformation, a director "Main" over one channel) and imports it
  // into the engine's store under (kStation, kExternalId).
  void ImportScene() {
    // The pieces are built in order of reference: the transformation's index goes into the channel
    // and the container, the channel's into the director, and the director's into Compose. The six
    // values at three components make two groups, 0,0,0 and 1,1,1.
    pomly_tools::SceneComposer composer;
    const int32_t transformation = composer.Transformation({});
    pomly_tools::FloatChannelSpec channel;
    channel.target = transformation;
    channel.property = 1;
    channel.components = 3;
    channel.values = {0, 0, 0, 1, 1, 1};
    pomly_tools::DirectorSpec director;
    director.name = "Main";
    director.channels = {composer.FloatChannel(channel)};
    const int32_t directorId = composer.Director(director);
    composer.Container({1, transformation, 0, {}, 0});
    const std::string path = m_folder.File("scene.jex");
    // A failed ASSERT leaves only this helper, not the test that called it, so a test would run on
    // without its scene and fail again at the load.
    ASSERT_TRUE(composer.Compose(1, 0, directorId).Build().WriteTo(path));
    ASSERT_EQ(ImportSceneFile(*JexObjectManager::Instance(), Utf8ToWide(path), kStation, kExternalId), kImportDone);
  }

  // Window kClient with two viewports, both bound to (kStation, kChannel) and committed.
  void TwoBoundViewports() {
    Window(kClient, 640, 360, 2);
    Bind(kClient, 0, kStation, kChannel);
    Bind(kClient, 1, kStation, kChannel);
    std::vector<ChannelChange> changes;
    Commit(&changes);
    // Two viewports bound to one station and channel give one registration, not two, since a
    // change is reported per channel.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].stationId, kStation);
    EXPECT_EQ(changes[0].channelId, kChannel);
    EXPECT_TRUE(changes[0].registerChannel);
  }

  // Needs window kClient and the viewport to exist, because neither look-up is checked for null.
  // The window lock is taken before the viewport lock, and the returned shared_ptr keeps the
  // instance alive once both are let go.
  std::shared_ptr<JEX_IPlayableObject> Layer(uint32_t viewportId, uint32_t layer) {
    platform::RecursiveLock windows(m_engine->GetWindowLock());
    JEX_RenderWindow* window = m_engine->FindRenderWindow(kClient);
    platform::RecursiveLock viewports(window->viewportLock);
    return window->FindViewport(viewportId)->GetLayerInstance(layer);
  }

  PlayableState StateOf(const std::shared_ptr<JEX_IPlayableObject>& playable) {
    platform::RecursiveLock hold(m_engine->GetPlayables().GetLock());
    return playable->GetState();
  }

  pomly_test::TempDir m_folder;
};

TEST_F(SceneOperationsTest, LoadedSceneIsTakenInUpdatedTakenOutUnloadedAndReloaded) {
  ImportScene();
  TwoBoundViewports();
  const std::shared_ptr<JEX_IPlayableObject> instance = m_engine->LoadSceneInstance(kStation, kExternalId, 7, 1);
  ASSERT_NE(instance, nullptr);
  ASSERT_NE(QuerySceneInstance(instance), nullptr);
  EXPECT_EQ(m_engine->FindPlayable(7), nullptr) << "the caller adds the instance";
  m_engine->AddPlayable(instance);
  EXPECT_EQ(StateOf(instance), PlayableState::Idle);

  ASSERT_TRUE(m_engine->ExecuteTakeIn(7, kStation, kChannel, 0));
  EXPECT_EQ(Layer(0, 0), instance);
  EXPECT_EQ(Layer(1, 0), instance);
  EXPECT_EQ(StateOf(instance), PlayableState::Active);
  EXPECT_EQ(instance->GetRenderWindow(), kClient);
  EXPECT_EQ(instance->GetViewportKey(), 1u) << "the last viewport of the record wins";
  EXPECT_EQ(m_engine->FindInstanceAt(kStation, kChannel, 0), instance);

  // Each frame draws both viewports with the scene and moves its director on.
  const float before = [&] {
    // The lambda limits the lock to this one read, so it is free again before the frames run.
    platform::RecursiveLock hold(m_engine->GetPlayables().GetLock());
    return instance->GetCurrentTime();
  }();
  // The clock is moved before each Tick, otherwise the director would have no elapsed time to
  // advance by. Three frames over two viewports give the six DrawFrame calls expected below.
  for (int frame = 0; frame < 3; ++frame) {
    m_clock.seconds += 0.1;
    m_engine->Tick();
  }
  EXPECT_EQ(m_render->CallsStartingWith("DrawFrame").size(), 6u);
  {
    platform::RecursiveLock hold(m_engine->GetPlayables().GetLock());
    EXPECT_GT(instance->GetCurrentTime(), before);
  }

  // Take-out (instance 0) empties both viewports and the refresh makes the instance idle.
  ASSERT_TRUE(m_engine->ExecuteTakeIn(0, kStation, kChannel, 0));
  EXPECT_EQ(Layer(0, 0), nullptr);
  EXPECT_EQ(Layer(1, 0), nullptr);
  EXPECT_EQ(StateOf(instance), PlayableState::Idle);

  // UNLOAD of the instance on screen marks it and empties its layers.
  ASSERT_TRUE(m_engine->ExecuteTakeIn(7, kStation, kChannel, 2));
  m_engine->RemoveInstanceFromViewports(7);
  EXPECT_EQ(Layer(0, 2), nullptr);
  EXPECT_EQ(Layer(1, 2), nullptr);
  EXPECT_EQ(StateOf(instance), PlayableState::MarkedForUnload);

  // Reloading id 7 keeps the playable and its state and swaps its scene; a take-in shows it again.
  ImportScene();
  // Holding the old scene keeps its memory in use, so the new scene cannot land at the same
  // address and make the comparison below fail by chance.
  const std::shared_ptr<JEX_Scene> oldScene = instance->GetScene();
  // The known id returns the playable already in the list, so no AddPlayable follows and the size
  // stays 1. The unload mark outlives the reload and is lifted only by the next take-in.
  const std::shared_ptr<JEX_IPlayableObject> reloaded = m_engine->LoadSceneInstance(kStation, kExternalId, 7, 2);
  EXPECT_EQ(reloaded, instance);
  EXPECT_NE(instance->GetScene(), oldScene);
  EXPECT_EQ(m_engine->GetPlayables().Size(), 1u);
  EXPECT_EQ(StateOf(instance), PlayableState::MarkedForUnload);
  ASSERT_TRUE(m_engine->ExecuteTakeIn(7, kStation, kChannel, 0));
  EXPECT_EQ(StateOf(instance), PlayableState::Active);
}

TEST_F(SceneOperationsTest, LoadWithoutImportedSceneGivesNothing) {
  EXPECT_EQ(m_engine->LoadSceneInstance(kStation, 0xBAD, 7, 1), nullptr);
  EXPECT_EQ(m_engine->CreatePlaylist(m_folder.File("missing.xml"), 8, 1), nullptr);
}

TEST_F(SceneOperationsTest, TakeInAndLookupEdgeCases) {
  TwoBoundViewports();
  const auto a = Playable(1);
  const auto b = Playable(2);

  struct Case {
    const char* name;
    uint32_t instance, station, channel, layer;
    bool result;
    std::shared_ptr<JEX_IPlayableObject> layer0;  // viewport 0, layer 0 afterwards
  };
  // The cases share the same viewports and run in order: the refused ones come first and must
  // leave layer 0 empty, then A goes in, then B takes its place. 0xFFFFFFFF is what -1 becomes as
  // a uint32_t.
  const std::vector<Case> cases = {
      {"instance not loaded", 99, kStation, kChannel, 0, false, nullptr},
      {"no channel record", 1, kStation, 9, 0, false, nullptr},
      {"layer above 2", 1, kStation, kChannel, 3, false, nullptr},
      {"layer from a command line", 1, kStation, kChannel, 0xFFFFFFFFu, false, nullptr},
      {"A into layer 0", 1, kStation, kChannel, 0, true, a},
      {"B replaces A", 2, kStation, kChannel, 0, true, b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(m_engine->ExecuteTakeIn(c.instance, c.station, c.channel, c.layer), c.result);
    EXPECT_EQ(Layer(0, 0), c.layer0);
    EXPECT_EQ(Layer(1, 0), c.layer0);
  }
  // A, replaced, stays active until the states are refreshed.
  EXPECT_EQ(StateOf(a), PlayableState::Active);
  // Replacing A did not refresh the states, so the test asks for it. The take-out with instance 0
  // further down does so by itself, and B is idle right after it.
  m_engine->RefreshPlayableStates();
  EXPECT_EQ(StateOf(a), PlayableState::Idle);

  // Look-ups: only the first viewport of the record counts; layers above 2 answer nothing.
  Show(kClient, 0, 1, a);
  EXPECT_EQ(m_engine->FindInstanceAt(kStation, kChannel, 1), a);
  Show(kClient, 0, 1, nullptr);
  // The instance now sits only in viewport 1, the second of the record, so the look-up on layer 1
  // finds nothing although it is on screen.
  Show(kClient, 1, 1, a);
  EXPECT_EQ(m_engine->FindInstanceAt(kStation, kChannel, 1), nullptr);
  EXPECT_EQ(m_engine->FindInstanceAt(kStation, kChannel, 3), nullptr);
  EXPECT_EQ(m_engine->FindInstanceAt(kStation, 9, 0), nullptr);
  EXPECT_FALSE(m_engine->TakeOut(kStation, kChannel, 3));
  EXPECT_FALSE(m_engine->TakeOut(kStation, 9, 0));

  // Take-out resets what it takes out, once per viewport.
  EXPECT_TRUE(m_engine->ExecuteTakeIn(0, kStation, kChannel, 0));
  // B was in layer 0 of viewports 0 and 1, so a single take-out resets it twice.
  EXPECT_EQ(b->resets, 2);
  EXPECT_EQ(Layer(0, 0), nullptr);
  EXPECT_EQ(StateOf(b), PlayableState::Idle);

  EXPECT_EQ(m_engine->GetControlChannelNameList(1), u"");
  EXPECT_EQ(m_engine->GetControlChannelData(42, u"x"), u"");
}

TEST_F(SceneOperationsTest, UnloadMarksEveryLayerShowingTheInstanceAndClearsItsPicks) {
  TwoBoundViewports();
  const auto shown = Playable(1);
  const auto idle = Playable(2);
  Show(kClient, 0, 0, shown);
  // Different layers in different viewports, so the unload has to search them all and cannot stop
  // at the first match.
  Show(kClient, 1, 2, shown);
  {
    platform::RecursiveLock windows(m_engine->GetWindowLock());
    JEX_RenderWindow* window = m_engine->FindRenderWindow(kClient);
    // pickLock is a plain std::mutex, which a thread must not lock twice, so this block ends
    // before the engine is called to clear the picks.
    std::lock_guard<std::mutex> hold(window->pickLock);
    window->pick.picked = shown;
    window->pick.pickedObject = std::make_shared<JEX_Container>();
    window->pick.leftInstance = shown;
    window->pick.leftObject = std::make_shared<JEX_Container>();
    window->pick.leftStation = kStation;
  }

  m_engine->RemoveInstanceFromViewports(2);
  EXPECT_EQ(StateOf(idle), PlayableState::Idle) << "an idle instance is not marked";

  m_engine->RemoveInstanceFromViewports(1);
  EXPECT_EQ(StateOf(shown), PlayableState::MarkedForUnload);
  EXPECT_EQ(Layer(0, 0), nullptr);
  EXPECT_EQ(Layer(1, 2), nullptr);
  platform::RecursiveLock windows(m_engine->GetWindowLock());
  JEX_RenderWindow* window = m_engine->FindRenderWindow(kClient);
  std::lock_guard<std::mutex> hold(window->pickLock);
  EXPECT_EQ(window->pick.picked, nullptr);
  EXPECT_EQ(window->pick.pickedObject, nullptr);
  EXPECT_EQ(window->pick.leftInstance, nullptr);
  EXPECT_EQ(window->pick.leftObject, nullptr) << "no picked instance remains";
  EXPECT_EQ(window->pick.leftStation, kStation) << "station ids stay";
}

}  // namespace
}  // namespace engine_test
