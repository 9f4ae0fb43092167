// The media close and pause passes with 32 media items over 4 windows x 16 viewports of 1,000-container scenes,
// against the anchor of one iterative walk of the same scene trees.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/machine_root.h"
#include "engine/engine.h"
#include "engine/null_graphics.h"
#include "media/media_item.h"
#include "scene/clip.h"
#include "scene/container.h"
#include "scene/image.h"
#include "scene/media_engine.h"
#include "scene/scene.h"
#include "scene/scene_instance.h"

namespace {

// Builds an engine around a stub media map and times its two media passes against a plain tree
// walk. The environment makes the map first, hands it to the engine through a factory, then fills
// the map and the viewports, so the measured loop has no setup left in it. Scenes are kept by the
// environment as well as given to their instances, because the walk reads the same trees. The
// stub's playback and close calls change nothing, so they carry no state from one iteration to the
// next.
constexpr uint32_t kWindows = 4;
constexpr uint32_t kViewportsPerWindow = 16;
constexpr uint32_t kContainers = 1000;
constexpr uint32_t kItems = 32;
using Clock = std::chrono::steady_clock;

// A media map of fixed items; nothing plays, so the passes only decide.
class FixedMediaEngine final : public JEX_IMediaEngine {
 public:
  // The map holds raw pointers allocated in CreateMedia, and they are freed here, when the last
  // shared owner lets go of this object.
  ~FixedMediaEngine() override {
    for (auto& [clip, item] : m_map) delete item;
  }
  void Init() override {}
  void Shutdown() override {}
  // The clip is copied into the item because it is still needed as the map key, while the image
  // can be moved. Pass each clip once, since the assignment replaces whatever pointer the key
  // held.
  void CreateMedia(std::shared_ptr<JEX_Clip> clip, std::shared_ptr<JEX_Image> image, bool, bool) override {
    auto* item = new MediaItem();
    item->clip = clip;
    item->image = std::move(image);
    m_map[clip] = item;
  }
  void CloseMedia(std::shared_ptr<JEX_Clip>) override {}
  bool IsAudioAvailable() override { return false; }
  void Load(std::shared_ptr<JEX_Clip>, float, float) override {}
  void Play(std::shared_ptr<JEX_Clip>) override {}
  void Pause(std::shared_ptr<JEX_Clip>) override {}
  void Seek(std::shared_ptr<JEX_Clip>, int32_t) override {}
  void Restart(std::shared_ptr<JEX_Clip>) override {}
  // Open here and not playing below is a fixed answer for every clip, whatever Load, Play or
  // CloseMedia calls came before.
  bool IsOpen(std::shared_ptr<JEX_Clip>) override { return true; }
  bool IsPlaying(std::shared_ptr<JEX_Clip>) override { return false; }
  void LoadAndPlay(std::shared_ptr<JEX_Clip>, const std::string&, float, float) override {}
  void SetVolume(std::shared_ptr<JEX_Clip>, int32_t) override {}
  int64_t GetDuration(std::shared_ptr<JEX_Clip>) override { return 0; }
  int64_t GetPosition(std::shared_ptr<JEX_Clip>) override { return 0; }
  JEX_IBuffer* GetCurrentVideoFrame(MediaItem*) override { return nullptr; }
  JEX_MediaMap& GetMediaMap() override { return m_map; }
  const JEX_MediaMap& GetMediaMapConst() const override { return m_map; }
  void Lock() override {}
  void Unlock() override {}

 private:
  JEX_MediaMap m_map;
};

class MediaFactory final : public JEX_FactoryDefault {
 public:
  explicit MediaFactory(std::shared_ptr<FixedMediaEngine> media) : m_media(std::move(media)) {}
  // Returns the object given at construction instead of a new one, so the map the environment
  // fills is the one the engine works on.
  std::shared_ptr<JEX_IMediaEngine> CreateMediaEngine(JEX_IEngineInterface*) override { return m_media; }
  std::unique_ptr<JEX_IRenderEngine> CreateRenderEngine(JEX_IRenderHost&) override {
    return std::make_unique<JEX_RenderEngineNULL>();
  }

 private:
  std::shared_ptr<FixedMediaEngine> m_media;
};

// 1,000 containers: a root whose first child heads a sibling chain, every tenth sibling with a child of its own;
// the last container plays `clip` when one is given.
std::shared_ptr<JEX_Scene> BigScene(const std::shared_ptr<JEX_Clip>& clip) {
  std::vector<std::shared_ptr<JEX_Container>> containers(kContainers);
  for (auto& container : containers) container = std::make_shared<JEX_Container>();
  containers[0]->SetChild(containers[1]);
  uint32_t next = 2;
  std::shared_ptr<JEX_Container> sibling = containers[1];
  while (next < kContainers) {
    // Container 10 becomes the child of 9, then the chain goes on from 9 to 11, and so on up to
    // 990 under 989. The sibling pointer stays put here, so each such child is a leaf. That gives
    // 99 leaves and a chain of 900.
    if (next % 10 == 0) {
      sibling->SetChild(containers[next++]);
      continue;
    }
    sibling->SetNext(containers[next]);
    sibling = containers[next++];
  }
  // Index 999 is not a multiple of ten, so the clip sits at the very end of the sibling chain.
  // With 991 containers it would land on a leaf under 989 instead.
  if (clip) containers.back()->SetVideoClip(clip);
  auto scene = std::make_shared<JEX_Scene>();
  scene->SetRootContainer(containers[0]);
  return scene;
}

struct Environment {
  std::shared_ptr<FixedMediaEngine> media = std::make_shared<FixedMediaEngine>();
  std::unique_ptr<JEX_Engine> engine;
  std::vector<std::shared_ptr<JEX_Scene>> scenes;

  Environment() {
    const std::string root = bench_support::FreshRoot("pomly-media-bench-");
    setenv("POMLY_SYSROOT", root.c_str(), 1);
    JEX_EngineOptions options;
    // The capture copies the shared pointer, so the factory can be made without reaching back into
    // this environment.
    options.makeFactory = [m = media] { return std::make_unique<MediaFactory>(m); };
    engine = std::make_unique<JEX_Engine>(options);
    engine->StartGraphics();
    // 16 items played by scenes, 16 named in video slots: every item stays open, so each pass sees all 32.
    std::vector<std::shared_ptr<JEX_Clip>> clips;
    for (uint32_t i = 0; i < kItems; ++i) {
      auto clip = std::make_shared<JEX_Clip>();
      clip->SetPath("item" + std::to_string(i));
      clip->SetMediaIdToSelf();
      auto image = std::make_shared<JEX_Image>();
      // Items 0 to 15 get index -1 and items 16 to 31 get index 0, the same slot number that the
      // viewports fill with a path below.
      image->SetInputIndex(i < kItems / 2 ? -1 : 0);
      media->CreateMedia(clip, image, true, false);
      clips.push_back(clip);
    }
    uint32_t n = 0;
    for (uint32_t w = 0; w < kWindows; ++w) {
      const uint32_t client = 1000 + w;
      engine->CreateRenderWindow(client, 0, 640, 360, 0, false);
      engine->CreateViewports(client, kViewportsPerWindow);
      for (uint32_t v = 0; v < kViewportsPerWindow; ++v, ++n) {
        // The 64 viewports cycle through 16 clips, so each clip is played by four scenes. Viewport
        // 21 plays clip 5 and names the path of clip 21 in its slot.
        const std::shared_ptr<JEX_Clip>& clip = clips[n % (kItems / 2)];
        scenes.push_back(BigScene(clip));
        auto instance = std::make_shared<JEX_SceneInstance>(n + 1, n + 1, scenes.back());
        engine->AddPlayable(instance);
        // The window lock is taken before the viewport lock, and both are held until the viewport
        // found under them is filled.
        platform::RecursiveLock windows(engine->GetWindowLock());
        JEX_RenderWindow* window = engine->FindRenderWindow(client);
        platform::RecursiveLock viewports(window->viewportLock);
        JEX_Viewport* viewport = window->FindViewport(v);
        viewport->SetLayerInstance(0, instance);
        viewport->videoSources[0] = clips[kItems / 2 + n % (kItems / 2)]->GetPath();
      }
    }
  }
  ~Environment() {
    // Members are destroyed in reverse order, which would drop the scenes before the engine.
    // Resetting the engine here makes it go first, while the scenes and the media map still exist.
    engine->Shutdown();
    engine.reset();
  }
};

// The anchor: the same trees walked once each with an explicit stack, counting video clips.
size_t WalkTrees(const std::vector<std::shared_ptr<JEX_Scene>>& scenes) {
  size_t clips = 0;
  std::vector<const JEX_Container*> pending;
  for (const std::shared_ptr<JEX_Scene>& scene : scenes) {
    // Raw pointers are enough on the stack because the scenes own their trees for the whole walk.
    // The stack is empty again after each scene, so its storage is reused.
    pending.push_back(scene->GetRootContainer().get());
    while (!pending.empty()) {
      const JEX_Container* container = pending.back();
      pending.pop_back();
      if (container->GetVideoClip()) ++clips;
      // The sibling is pushed before the child, so the child is popped first. A loop is used
      // because recursing along the siblings would go 900 calls deep.
      if (container->GetNext()) pending.push_back(container->GetNext().get());
      if (container->GetChild()) pending.push_back(container->GetChild().get());
    }
  }
  return clips;
}

void BM_CloseAndPausePasses(benchmark::State& state) {
  // Built anew on each call of this function, before the loop, so its cost is in neither sum.
  Environment env;
  double passSeconds = 0.0, anchorSeconds = 0.0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    env.engine->CloseUnusedMediaItems();
    env.engine->PauseHiddenMedia();
    // One reading ends the passes and starts the walk, so no time falls between the two sums.
    const Clock::time_point passed = Clock::now();
    benchmark::DoNotOptimize(WalkTrees(env.scenes));
    const Clock::time_point walked = Clock::now();
    passSeconds += std::chrono::duration<double>(passed - start).count();
    anchorSeconds += std::chrono::duration<double>(walked - passed).count();
    // Only the passes are reported as iteration time; the walk shows up in the counters alone.
    state.SetIterationTime(std::chrono::duration<double>(passed - start).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["passes_us"] = passSeconds / n * 1e6;
  state.counters["anchor_us"] = anchorSeconds / n * 1e6;
  // Both sums cover the same iterations, so the count cancels out: 300 us of passes over 100 us of
  // walking gives 3.
  state.counters["ratio"] = passSeconds / anchorSeconds;
}
BENCHMARK(BM_CloseAndPausePasses)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
