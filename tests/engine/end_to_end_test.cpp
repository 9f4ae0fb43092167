// End to end: the engine thread runs a scene built from a composed scene file; client windows with loops of
// their own receive its timeline triggers one acknowledgement at a time, and a client gone mid-message stalls no
// other.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/text_convert.h"
#include "engine/engine_thread.h"
#include "interfaces/engine_messages.h"
#include "loader/object_manager.h"
#include "loader/scene_import.h"
#include "platform/message_queue.h"
#include "platform/window.h"
#include "scene/scene_instance.h"
#include "tests/support/temp_dir.h"
#include "tools/scene_composer.h"

namespace {

constexpr uint32_t kStation = 0x51;
constexpr uint32_t kChannel = 3;
constexpr uint32_t kExternalId = 0xE2E0015;
constexpr uint32_t kInstanceId = 0x1500;

// A client window on a thread of its own that takes each timeline trigger's text and, unless it plays dead,
// acknowledges it.
class Client {
 public:
  Client(JEX_Engine& engine, bool acknowledges) : m_engine(engine), m_acknowledges(acknowledges) {
    m_thread = std::thread([this] { Loop(); });
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait(hold, [this] { return m_window != 0; });
  }
  ~Client() { Close(); }

  void Close() {
    if (!m_thread.joinable()) return;
    platform::PostMessage(m_window, platform::WM_CLOSE, 0, 0);
    m_thread.join();
  }
  uint32_t Window() const { return m_window; }
  // Waits up to five seconds for `count` triggers.
  std::vector<std::string> WaitFor(size_t count) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, std::chrono::seconds(5), [&] { return m_texts.size() >= count; });
    return m_texts;
  }

 private:
  static platform::LRESULT Procedure(platform::HWND hwnd, platform::UINT message, platform::WPARAM w,
                                     platform::LPARAM l) {
    return platform::DefWindowProc(hwnd, message, w, l);
  }

  void Loop() {
    platform::WNDCLASSEX windowClass;
    windowClass.lpfnWndProc = Procedure;
    windowClass.lpszClassName = "EngineTestClient";
    platform::RegisterClassEx(windowClass);
    const platform::HWND window = platform::CreateWindowEx(0, "EngineTestClient", "client", 0, 0, 0, 64, 36, 0);
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_window = window;
    }
    m_changed.notify_all();
    platform::MSG msg;
    while (platform::GetMessage(&msg, 0, 0, 0) > 0) {
      if (msg.message == WM_ENGINE_TIMELINETRIGGER) {
        // The pull protocol: take the row's front, then acknowledge.
        std::string text = m_engine.GetMailboxFront(MAILBOX_TIMELINETRIGGER);
        m_engine.PopMailbox(MAILBOX_TIMELINETRIGGER);
        if (m_acknowledges) m_engine.UnlockCallbackEvent();
        {
          std::lock_guard<std::mutex> hold(m_lock);
          m_texts.push_back(std::move(text));
        }
        m_changed.notify_all();
      } else if (msg.message == platform::WM_CLOSE) {
        platform::DestroyWindow(msg.hwnd);
        platform::PostQuitMessage(0);
      }
      platform::DispatchMessage(&msg);
    }
  }

  JEX_Engine& m_engine;
  const bool m_acknowledges;
  std::mutex m_lock;
  std::condition_variable m_changed;
  platform::HWND m_window = 0;
  std::vector<std::string> m_texts;
  std::thread m_thread;
};

TEST(EngineEndToEnd, ClientsReceiveTimelineTriggersOneAcknowledgementAtATime) {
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

  // The silent client takes its message and never acknowledges; then it goes and unregisters.
  ASSERT_EQ(gone.WaitFor(1).size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(client.WaitFor(0).empty()) << "the next message waits for an acknowledgement";
  gone.Close();
  engine.RemoveRenderWindow(gone.Window());

  const std::string expected = std::to_string(kInstanceId) + "|Main|hit|payload";
  const std::vector<std::string> texts = client.WaitFor(2);
  EXPECT_EQ(texts, (std::vector<std::string>{expected, expected}));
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
