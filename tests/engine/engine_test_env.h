// Stand-ins for what the engine reaches outside itself (clock, windows, renderer) and a fixture holding an engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "render/api/render_engine.h"
#include "render/record/recording_graphics.h"
#include "scene/media_engine.h"
#include "scene/scene.h"

namespace engine_test {

// Frame times are set by the test; sleeping really sleeps (the event thread polls with it) without moving time.
class ManualClock final : public JEX_IEngineClock {
 public:
  double SecondsNow() override { return seconds; }
  uint64_t Milliseconds() override { return static_cast<uint64_t>(seconds * 1000.0); }
  void SleepMs(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  double seconds = 100.0;
};

struct Post {
  uint32_t window, message, wParam, lParam;
  bool operator==(const Post&) const = default;
};

// Records every window call; posts to a window in `gone` fail.
class RecordingWindows final : public JEX_IWindowSystem {
 public:
  bool PostMessage(uint32_t window, uint32_t message, uint32_t wParam, uint32_t lParam) override {
    std::lock_guard<std::mutex> hold(lock);
    if (gone.count(window) != 0) return false;
    posts.push_back({window, message, wParam, lParam});
    return true;
  }
  bool DestroyWindow(uint32_t window) override {
    std::lock_guard<std::mutex> hold(lock);
    destroyed.push_back(window);
    return true;
  }
  bool SetWindowPos(uint32_t window, int32_t x, int32_t y, uint32_t width, uint32_t height) override {
    std::lock_guard<std::mutex> hold(lock);
    positions.push_back({window, static_cast<uint32_t>(x), static_cast<uint32_t>(y), width, height});
    return true;
  }
  std::vector<Post> Posts() {
    std::lock_guard<std::mutex> hold(lock);
    return posts;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock);
    posts.clear();
  }

  std::mutex lock;
  std::set<uint32_t> gone;
  std::vector<Post> posts;
  std::vector<uint32_t> destroyed;
  std::vector<std::array<uint32_t, 5>> positions;
};

// A renderer that draws nothing and writes down what the frame loop asks: "DrawFrame <window> <viewport> <index>".
// Its back-end is the recording graphics back-end.
class RecordingRenderEngine final : public JEX_IRenderEngine {
 public:
  void Initialize() override { calls.push_back("Initialize"); }
  void Shutdown() override { calls.push_back("Shutdown"); }
  JEX_IGraphics* GetGraphics() override { return &graphics; }
  int32_t DrawFrame(JEX_RenderWindow& window, JEX_Viewport& viewport, uint32_t index) override {
    calls.push_back("DrawFrame " + std::to_string(window.id) + " " + std::to_string(viewport.id.Get()) + " " +
                    std::to_string(index));
    for (const auto& layer : viewport.layers) {
      if (layer) return 1;
    }
    return 0;
  }
  void SumSceneTimings(const JEX_Viewport&, float& a, float& b, float& c) override {
    a = timings[0];
    b = timings[1];
    c = timings[2];
  }
  bool UploadVideoFrames() override {
    ++videoUploads;
    return false;
  }
  bool UploadClipVideoFrame(const std::shared_ptr<JEX_Scene>& scene) override {
    return uploadScenes.count(scene.get()) != 0;
  }
  void ReleaseNode(const std::shared_ptr<JEX_Base>& node) override { released.push_back(node.get()); }

  std::vector<std::string> CallsStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& call : calls) {
      if (call.rfind(prefix, 0) == 0) found.push_back(call);
    }
    return found;
  }

  JEX_RecordingGraphics graphics;
  std::vector<std::string> calls;
  float timings[3] = {0.0f, 0.0f, 0.0f};
  int videoUploads = 0;
  std::set<const JEX_Scene*> uploadScenes;
  std::vector<const JEX_Base*> released;
};

class RecordingFactory final : public JEX_IFactory {
 public:
  explicit RecordingFactory(RecordingRenderEngine** made) : m_made(made) {}
  std::shared_ptr<JEX_IMediaEngine> CreateMediaEngine(JEX_IEngineInterface*) override {
    return std::make_shared<JEX_MediaEngineNULL>();
  }
  std::unique_ptr<JEX_IRenderEngine> CreateRenderEngine(JEX_IRenderHost&) override {
    auto engine = std::make_unique<RecordingRenderEngine>();
    *m_made = engine.get();
    return engine;
  }

 private:
  RecordingRenderEngine** m_made;
};

// A playable that writes down its updates and answers what the test sets; its scenes are the test's.
class FakePlayable final : public JEX_IPlayableObject {
 public:
  FakePlayable(uint32_t id, uint64_t loadTick) : JEX_IPlayableObject(id, loadTick) {}

  int32_t ResetAll() override { return 1; }
  int32_t IsSingleScene() override { return 1; }
  int32_t GetTrackCount() override { return 1; }
  std::shared_ptr<JEX_Scene> GetScene() override { return scenes.empty() ? nullptr : scenes.front(); }
  int32_t Update(float dt) override {
    updates.push_back(dt);
    return updateAnswer;
  }
  int32_t MarkForUnload() override {
    SetState(PlayableState::MarkedForUnload);
    return 1;
  }
  int32_t QueryKind(int32_t, std::shared_ptr<JEX_IPlayableObject>*) override { return 0; }
  int32_t Start() override { return 1; }
  int32_t Stop() override { return 1; }
  int32_t Continue() override { return 1; }
  int32_t Reset() override { return 1; }
  int32_t Show(float) override { return 1; }
  int32_t SetReverse(int32_t) override { return 1; }
  int32_t ShowTag(std::string_view) override { return 1; }
  int32_t PlayToTag(std::string_view) override { return 1; }
  int32_t PlayToTime(float) override { return 1; }
  int32_t ShowAtFraction(float) override { return 1; }
  int32_t SetTagData(std::string_view, std::string_view) override { return 1; }
  int32_t SetActiveCameraIndex(int32_t) override { return 1; }
  float GetCurrentTime() override { return 0.0f; }
  float GetStartTime() override { return 0.0f; }
  float GetEndTime() override { return 0.0f; }
  void SetControlChannelData(const std::u16string&, const std::u16string&) override {}
  std::u16string GetControlChannelData(const std::u16string&) override { return std::u16string(); }
  void RefreshTextures() override { ++textureRefreshes; }
  void CollectScenes(std::vector<std::shared_ptr<JEX_Scene>>& out) override {
    ++collects;
    if (onCollect) onCollect();
    out.insert(out.end(), scenes.begin(), scenes.end());
  }

  std::vector<float> updates;
  int32_t updateAnswer = 1;
  int textureRefreshes = 0;
  int collects = 0;
  std::function<void()> onCollect;
  std::vector<std::shared_ptr<JEX_Scene>> scenes;
};

// Keeps the stores small so that every test makes its own quickly.
JEX_EngineOptions SmallEngineOptions(JEX_IEngineClock* clock, JEX_IWindowSystem* windows,
                                     RecordingRenderEngine** made);

// An engine with recording stand-ins and its graphics started.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A render window for the client handle (child handle client + 1) with `viewports` viewports, each bound to
  // (station, channel) when station is not 0, committed.
  JEX_RenderWindow* Window(uint32_t client, uint16_t width = 640, uint16_t height = 360, uint32_t viewports = 0);
  void Bind(uint32_t client, uint32_t viewportId, uint32_t station, uint32_t channel);
  void Commit(std::vector<ChannelChange>* changes = nullptr);
  // Puts the playable into the layer of the viewport and refreshes the playables' states.
  void Show(uint32_t client, uint32_t viewportId, uint32_t layer, const std::shared_ptr<JEX_IPlayableObject>& p);
  std::shared_ptr<FakePlayable> Playable(uint32_t id, uint64_t loadTick = 1);
  std::vector<std::string> Graphics(const std::string& operation) const {
    return m_render->graphics.CallsOf(operation);
  }

  ManualClock m_clock;
  RecordingWindows m_windows;
  RecordingRenderEngine* m_render = nullptr;
  std::unique_ptr<JEX_Engine> m_engine;
};

}  // namespace engine_test
