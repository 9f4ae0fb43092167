// End to end: the engine thread runs a scene built from a composed scene file; client windows with loops of
// their own receive its timeline triggers one acknowledgement at a time, and a client gone mid-message stalls no
// other.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/text_convert.h"
#include "engine/engine_thread.h"
#include "interfaces/engine_messages.h"
#include "loader/object_manager.h"
#include "loader/scene_import.h"
#include "scene/scene_instance.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trigger_client.h"
#include "tools/scene_composer.h"

namespace {

constexpr uint32_t kStation = 0x51;
constexpr uint32_t kChannel = 3;
constexpr uint32_t kExternalId = 0xE2E0015;
constexpr uint32_t kInstanceId = 0x1500;

using Client = pomly_test::TriggerClient;

TEST(EngineEndToEnd, EachClientReceivesTimelineTriggersOneAcknowledgementAtATime) {
  pomly_test::TempDir folder;
  EngineThreadControl control;
  control.options.cacheLimits.initialSize = 256 * 1024;
  control.options.cacheLimits.maxSize = 1024 * 1024;
  control.options.cacheLimits.deleteRetryMs = 0;
  std::thread engineThread([&control] { EngineThread::Run(control); });
  while (!control.ready.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  JEX_Engine& engine = *control.engine.load();
  EXPECT_EQ(JEX_Engine::GetInstance(), &engine);

  // The scene file is imported and built into the instance the windows show.
  const std::string path = folder.File("trigger.jex");
  ASSERT_TRUE(pomly_tools::TriggerScene(false, 0.02f).Build().WriteTo(path));
  JexObjectManager& manager = *JexObjectManager::Instance();
  ASSERT_EQ(ImportSceneFile(manager, Utf8ToWide(path), kStation, kExternalId), kImportDone);
  const std::shared_ptr<JEX_Scene> scene = manager.BuildScene(kStation, kExternalId);
  ASSERT_NE(scene, nullptr);
  auto instance = std::make_shared<JEX_SceneInstance>(kInstanceId, engine.Clock().Milliseconds(), scene);
  {
    platform::RecursiveLock hold(engine.GetPlayables().GetLock());
    instance->ResetAll();
  }
  engine.AddPlayable(instance);

  // The client that goes mid-message registers first, so its message is the first to go out.
  Client gone(engine, false);
  Client client(engine, true);
  for (const uint32_t window : {gone.Window(), client.Window()}) {
    ASSERT_NE(engine.CreateRenderWindow(window, 0, 64, 36, 0, false), nullptr);
    ASSERT_TRUE(engine.CreateViewports(window, 1));
    JEX_Viewport* viewport = engine.FindViewport(window, 0);
    viewport->stationId = kStation;
    viewport->channelId = kChannel;
  }
  ASSERT_TRUE(engine.CommitViewportChanges(nullptr));
  {
    platform::RecursiveLock windows(engine.GetWindowLock());
    ChannelRecord* channel = engine.FindInstanceByStationAndChannel(kStation, kChannel);
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(channel->viewports.size(), 2u);
    JEX_Viewport& goneViewport = *channel->viewports[0];
    JEX_Viewport& clientViewport = *channel->viewports[1];
    platform::RecursiveLock hold(engine.GetPlayables().GetLock());
    goneViewport.SetLayerInstance(0, instance);
    clientViewport.SetLayerInstance(0, instance);
    clientViewport.SetLayerInstance(2, instance);
  }
  engine.RefreshPlayableStates();
  EXPECT_EQ(instance->GetState(), PlayableState::Active);
  {
    platform::RecursiveLock hold(engine.GetPlayables().GetLock());
    ASSERT_EQ(instance->StartDirector("Main"), ResultDone);
  }

  // The silent client takes its message and never acknowledges: the other client's messages go on meanwhile,
  // each after its acknowledgement of the one before. Then the silent client goes and unregisters.
  ASSERT_EQ(gone.WaitFor(1).size(), 1u);
  const std::string expected = std::to_string(kInstanceId) + "|Main|hit|payload";
  const std::vector<std::string> texts = client.WaitFor(2);
  EXPECT_EQ(texts, (std::vector<std::string>{expected, expected}));
  gone.Close();
  engine.RemoveRenderWindow(gone.Window());
  EXPECT_FALSE(engine.CallbackEventPending());
  EXPECT_EQ(engine.MailboxSize(MAILBOX_TIMELINETRIGGER), 0u);

  client.Close();
  engine.RemoveRenderWindow(client.Window());
  control.running.store(false);
  control.exit.store(true);
  engineThread.join();
  EXPECT_EQ(engine.RenderWindowCount(), 0u);
  delete control.engine.exchange(nullptr);
  EXPECT_EQ(JEX_Engine::GetInstance(), nullptr);
}

}  // namespace
