// EngineTick with 200 shown scene instances in 4 windows of 16 viewports (a renderer that draws nothing), against
// the anchor of calling Update(dt) on the same instances directly.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/machine_root.h"
#include "core/text_convert.h"
#include "engine/engine.h"
#include "loader/object_manager.h"
#include "loader/scene_import.h"
#include "scene/scene_instance.h"
#include "tools/scene_composer.h"

namespace {

constexpr uint32_t kStation = 1;
constexpr uint32_t kExternalId = 0xBE7C;
constexpr uint32_t kInstances = 200;
constexpr uint32_t kWindows = 4;
constexpr uint32_t kViewportsPerWindow = 16;
// Animated nodes per scene, each with a transformation that a channel of the director moves.
constexpr uint32_t kNodes = 8;
constexpr float kFrame = 1.0f / 60.0f;

using Clock = std::chrono::steady_clock;

// One scene file: a root over kNodes nodes, each moved by its own three-component channel of a director that runs
// far longer than the benchmark.
pomly_tools::SceneFileBuilder AnimatedScene() {
  pomly_tools::SceneComposer composer;
  std::vector<int32_t> channels;
  std::vector<int32_t> transformations;
  for (uint32_t i = 0; i < kNodes; ++i) {
    const int32_t transformation = composer.Transformation({});
    pomly_tools::FloatChannelSpec channel;
    channel.target = transformation;
    channel.property = 1;
    channel.components = 3;
    channel.keyInterval = 1000.0f;
    channel.endTime = 1000.0f;
    channel.values = {0, 0, 0, 1, 2, 3};
    channels.push_back(composer.FloatChannel(channel));
    transformations.push_back(transformation);
  }
  pomly_tools::DirectorSpec director;
  director.channels = channels;
  const int32_t main = composer.Director(director);
  const int32_t camera = composer.Camera({});
  // Nodes 101.. as a chain of first children under the root 100, so every node is in the tree.
  for (uint32_t i = kNodes; i-- > 0;) {
    composer.Container({101 + i, transformations[i], 0, {}, i + 1 < kNodes ? 102 + i : 0});
  }
  composer.Container({100, 0, 0, {}, 101});
  return composer.Compose(100, camera, main);
}

struct Environment {
  std::unique_ptr<JEX_Engine> engine;
  std::vector<std::shared_ptr<JEX_IPlayableObject>> instances;

  Environment() {
    const std::string root = bench_support::FreshRoot("pomly-tick-bench-");
    setenv("POMLY_SYSROOT", root.c_str(), 1);
    engine = std::make_unique<JEX_Engine>();
    engine->StartGraphics();

    const std::string path = root + "/animated.jex";
    if (!AnimatedScene().Build().WriteTo(path)) std::abort();
    JexObjectManager& manager = *JexObjectManager::Instance();
    if (ImportSceneFile(manager, Utf8ToWide(path), kStation, kExternalId) != kImportDone) std::abort();

    for (uint32_t w = 0; w < kWindows; ++w) {
      const uint32_t client = 1000 + w;
      engine->CreateRenderWindow(client, 0, 640, 360, 0, false);
      engine->CreateViewports(client, kViewportsPerWindow);
      for (uint32_t v = 0; v < kViewportsPerWindow; ++v) {
        JEX_Viewport* viewport = engine->FindViewport(client, v);
        viewport->stationId = kStation;
        viewport->channelId = w * kViewportsPerWindow + v;
      }
    }
    engine->CommitViewportChanges(nullptr);

    std::vector<JEX_Viewport*> viewports;
    {
      platform::RecursiveLock hold(engine->GetWindowLock());
      for (uint32_t w = 0; w < kWindows; ++w) {
        for (uint32_t v = 0; v < kViewportsPerWindow; ++v) viewports.push_back(engine->FindViewport(1000 + w, v));
      }
    }
    platform::RecursiveLock windows(engine->GetWindowLock());
    platform::RecursiveLock playables(engine->GetPlayables().GetLock());
    for (uint32_t i = 0; i < kInstances; ++i) {
      const std::shared_ptr<JEX_Scene> scene = manager.BuildScene(kStation, kExternalId);
      if (!scene) std::abort();
      auto instance = std::make_shared<JEX_SceneInstance>(i + 1, i + 1, scene);
      instance->ResetAll();
      instance->StartDirector("Main");
      // 64 viewports hold 192 layers; the last instances share layers with the first and stay on screen as a
      // take-in leaves a replaced playable.
      viewports[i % viewports.size()]->SetLayerInstance((i / viewports.size()) % kViewportLayerCount, instance);
      instance->SetState(PlayableState::Active);
      engine->AddPlayable(instance);
      instances.push_back(instance);
    }
  }
};

Environment& Env() {
  static Environment env;
  return env;
}

// Each iteration times one engine tick and the anchor, one after the other on the same instances.
void BM_EngineTick200(benchmark::State& state) {
  Environment& env = Env();
  double tickSeconds = 0.0;
  double anchorSeconds = 0.0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    EngineTick(*env.engine);
    const Clock::time_point ticked = Clock::now();
    {
      platform::RecursiveLock hold(env.engine->GetPlayables().GetLock());
      for (const std::shared_ptr<JEX_IPlayableObject>& instance : env.instances) instance->Update(kFrame);
    }
    const Clock::time_point updated = Clock::now();
    tickSeconds += std::chrono::duration<double>(ticked - start).count();
    anchorSeconds += std::chrono::duration<double>(updated - ticked).count();
    state.SetIterationTime(std::chrono::duration<double>(ticked - start).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["tick_us"] = tickSeconds / n * 1e6;
  state.counters["anchor_us"] = anchorSeconds / n * 1e6;
  state.counters["ratio"] = tickSeconds / anchorSeconds;  // the engine's cost over the bare updates
}
BENCHMARK(BM_EngineTick200)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
