// Stand-ins for what the engine reaches outside itself (clock, windows, renderer) and a fixture holding an engine.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "render/api/default_factory.h"
#include "render/api/render_engine.h"
#include "render/record/recording_graphics.h"
#include "media/media_item.h"
#include "scene/clip.h"
#include "scene/media_engine.h"
#include "scene/scene.h"

namespace engine_test {

// Frame times are set by the test; sleeping really sleeps (the event thread polls with it) without moving time.
// The event thread reads the time while the test sets it; it sleeps once at the end of each pass, which `sleeps`
// counts. The drawing time is the steady clock's, unless a test moves it by hand (`drawTimeByHand`, then
// `drawTime`), so that a window takes as long to draw as the test says however busy the machine is.
class ManualClock final : public JEX_IEngineClock {
 public:
  double SecondsNow() override { return seconds.load(); }
  uint64_t Milliseconds() override { return static_cast<uint64_t>(seconds.load() * 1000.0); }
  void SleepMs(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    sleeps.fetch_add(1);
  }
  std::chrono::steady_clock::time_point DrawTime() override {
    if (!drawTimeByHand.load()) return std::chrono::steady_clock::now();
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(drawTime.load()));
  }
  void AdvanceDrawTime(std::chrono::nanoseconds by) { drawTime.fetch_add(by.count()); }
  std::atomic<double> seconds{100.0};
  std::atomic<uint64_t> sleeps{0};
  std::atomic<bool> drawTimeByHand{false};
  std::atomic<int64_t> drawTime{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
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
    if (honourDeadline && window.PastDrawDeadline()) {
      calls.push_back("DrawFrame cut " + std::to_string(window.id));
      return 0;
    }
    if (onDrawFrame) onDrawFrame();
    if (onDrawWindow) onDrawWindow(window);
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
  // Runs at the start of every DrawFrame that is not cut, on the drawing thread (a test holds a frame there).
  std::function<void()> onDrawFrame;
  // The same, told the window drawn.
  std::function<void(const JEX_RenderWindow&)> onDrawWindow;
  // Leaves a viewport out, as the real renderer leaves out its scenes, once the window is past its drawing deadline.
  bool honourDeadline = false;
  std::vector<std::string> calls;
  float timings[3] = {0.0f, 0.0f, 0.0f};
  int videoUploads = 0;
  std::set<const JEX_Scene*> uploadScenes;
  std::vector<const JEX_Base*> released;
};

// A media engine that keeps real MediaItems in its map (made by CreateMedia, freed by CloseMedia) and writes down
// every call as "<operation> <clip path>[ <arguments>]". Play, Pause and Seek change the item's play state; Lock
// guards the map as the real engine's lock does.
class RecordingMediaEngine final : public JEX_IMediaEngine {
 public:
  ~RecordingMediaEngine() override {
    for (auto& [clip, item] : m_map) delete item;
  }
  void Init() override {}
  void Shutdown() override {}
  void CreateMedia(std::shared_ptr<JEX_Clip> clip, std::shared_ptr<JEX_Image> image, bool, bool videoInput) override {
    Note("CreateMedia", clip);
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!clip || m_map.count(clip) != 0) return;
    auto* item = new MediaItem();
    item->clip = clip;
    item->image = std::move(image);
    item->videoInput = videoInput;
    item->decoderId = ++m_nextId;
    m_map[clip] = item;
  }
  void CloseMedia(std::shared_ptr<JEX_Clip> clip) override {
    Note("CloseMedia", clip);
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const auto found = m_map.find(clip);
    if (found == m_map.end()) return;
    delete found->second;
    m_map.erase(found);
  }
  bool IsAudioAvailable() override { return false; }
  void Load(std::shared_ptr<JEX_Clip> clip, float start, float end) override {
    Note("Load", clip, std::to_string(static_cast<int>(start)) + " " + std::to_string(static_cast<int>(end)));
  }
  void Play(std::shared_ptr<JEX_Clip> clip) override { SetPlay("Play", clip, kPlayPlaying); }
  void Pause(std::shared_ptr<JEX_Clip> clip) override { SetPlay("Pause", clip, kPlayPaused); }
  void Seek(std::shared_ptr<JEX_Clip> clip, int32_t ms) override {
    Note("Seek", clip, std::to_string(ms));
    SetPlay("", clip, kPlayStopped);
  }
  void Restart(std::shared_ptr<JEX_Clip> clip) override { Note("Restart", clip); }
  bool IsOpen(std::shared_ptr<JEX_Clip> clip) override { return Item(clip) != nullptr; }
  bool IsPlaying(std::shared_ptr<JEX_Clip> clip) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    MediaItem* item = Item(clip);
    return item != nullptr && item->playState.load() == kPlayPlaying;
  }
  void LoadAndPlay(std::shared_ptr<JEX_Clip> clip, const std::string&, float, float) override {
    Note("LoadAndPlay", clip);
  }
  void SetVolume(std::shared_ptr<JEX_Clip> clip, int32_t level) override {
    Note("SetVolume", clip, std::to_string(level));
  }
  int64_t GetDuration(std::shared_ptr<JEX_Clip> clip) override { return Item(clip) != nullptr ? 5000 : 0; }
  int64_t GetPosition(std::shared_ptr<JEX_Clip> clip) override { return Item(clip) != nullptr ? 1250 : 0; }
  JEX_IBuffer* GetCurrentVideoFrame(MediaItem*) override { return nullptr; }
  JEX_MediaMap& GetMediaMap() override { return m_map; }
  const JEX_MediaMap& GetMediaMapConst() const override { return m_map; }
  void Lock() override { m_lock.lock(); }
  void Unlock() override { m_lock.unlock(); }

  // The calls since the last Take (Play/Pause/Seek/CloseMedia/CreateMedia/Load/SetVolume...).
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(m_callLock);
    return std::exchange(m_calls, {});
  }
  MediaItem* Item(const std::shared_ptr<JEX_Clip>& clip) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const auto found = m_map.find(clip);
    return found == m_map.end() ? nullptr : found->second;
  }
  size_t Size() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_map.size();
  }

 private:
  void SetPlay(const char* op, const std::shared_ptr<JEX_Clip>& clip, int32_t state) {
    if (*op != 0) Note(op, clip);
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (MediaItem* item = Item(clip)) item->playState.store(state);
  }
  void Note(const std::string& op, const std::shared_ptr<JEX_Clip>& clip, const std::string& args = "") {
    std::string line = op + " " + (clip ? clip->GetPath() : std::string("-"));
    if (!args.empty()) line += " " + args;
    std::lock_guard<std::mutex> hold(m_callLock);
    m_calls.push_back(line);
  }

  std::recursive_mutex m_lock;
  JEX_MediaMap m_map;
  uint32_t m_nextId = 0;
  std::mutex m_callLock;
  std::vector<std::string> m_calls;
};

class RecordingFactory final : public JEX_FactoryDefault {
 public:
  RecordingFactory(RecordingRenderEngine** made, std::shared_ptr<RecordingMediaEngine> media = nullptr)
      : m_made(made), m_media(std::move(media)) {}
  std::shared_ptr<JEX_IMediaEngine> CreateMediaEngine(JEX_IEngineInterface*) override {
    if (m_media) return m_media;
    return std::make_shared<JEX_MediaEngineNULL>();
  }
  std::unique_ptr<JEX_IRenderEngine> CreateRenderEngine(JEX_IRenderHost&) override {
    auto engine = std::make_unique<RecordingRenderEngine>();
    *m_made = engine.get();
    return engine;
  }

 private:
  RecordingRenderEngine** m_made;
  std::shared_ptr<RecordingMediaEngine> m_media;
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
    if (onUpdate) onUpdate();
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
  int32_t Reset() override {
    ++resets;
    return 1;
  }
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
  int resets = 0;
  int collects = 0;
  std::function<void()> onCollect;
  std::function<void()> onUpdate;
  std::vector<std::shared_ptr<JEX_Scene>> scenes;
};

// Keeps the stores small so that every test makes its own quickly.
JEX_EngineOptions SmallEngineOptions(JEX_IEngineClock* clock, JEX_IWindowSystem* windows,
                                     RecordingRenderEngine** made,
                                     std::shared_ptr<RecordingMediaEngine> media = nullptr);

// An engine with recording stand-ins and its graphics started.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A render window for the client handle (child handle client + 1) with `viewports` viewports, each bound to
  // (station, channel) when station is not 0, committed.
  JEX_RenderWindow* Window(uint32_t client, uint16_t width = 640, uint16_t height = 360, uint32_t viewports = 0);
  // A 64x48 window of that kind, of the page (connection) `page` of the client process `process`.
  JEX_RenderWindow* PageWindow(uint32_t client, uint64_t page, int32_t process, uint32_t viewports);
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
  // The engine's media engine: items are real MediaItems.
  std::shared_ptr<RecordingMediaEngine> m_media = std::make_shared<RecordingMediaEngine>();
  RecordingRenderEngine* m_render = nullptr;
  std::unique_ptr<JEX_Engine> m_engine;
};

}  // namespace engine_test
