// Loading a scene under its budget: the demo scene's build (the anchor) against the build of a scene at the
// budget and against the counting pass alone, each timed in the same iterations, reported as ratios.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "core/data_directory.h"
#include "core/logger.h"
#include "core/text_convert.h"
#include "loader/cache_store.h"
#include "loader/object_manager.h"
#include "loader/scene_budget.h"
#include "loader/scene_import.h"
#include "scene/scene.h"
#include "tools/demo/demo_scene.h"
#include "tools/scene_composer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kStation = 1;
constexpr uint32_t kDemo = 0xDE30;
constexpr uint32_t kAtBudget = 0xB0D6;

struct Environment {
  std::string root;
  std::unique_ptr<JEX_Logger> logger;
  std::unique_ptr<CacheManager> store;
  std::unique_ptr<JexObjectManager> manager;
  bool ready = false;

  Environment() {
    root = (std::filesystem::temp_directory_path() / ("pomly-budget-bench-" + std::to_string(std::random_device()())))
               .string();
    std::filesystem::create_directories(root);
    setenv("POMLY_SYSROOT", root.c_str(), 1);
    InitDataDirectory();
    logger = std::make_unique<JEX_Logger>();
    store = std::make_unique<CacheManager>();
    store->Open();
    manager = std::make_unique<JexObjectManager>();

    const std::optional<pomly_tools::SceneFileBuilder> demo = pomly_demo::SampleScene();
    if (!demo || !Import(demo->Build(), "demo.jex", kDemo)) return;
    // As many channel references as the budget takes: one director listing one channel, the shape of the
    // heaviest per-frame work a file can ask for in a few hundred kilobytes.
    pomly_tools::SceneComposer composer(2000, 0x300000);
    const int32_t camera = composer.Camera({});
    pomly_tools::FloatChannelSpec channel;
    channel.values = {0.0f, 1.0f};
    pomly_tools::DirectorSpec main;
    main.channels.assign(SceneBudget().channelReferences, composer.FloatChannel(channel));
    const int32_t director = composer.Director(main);
    composer.Container({10, 0, 0, {}, 0});
    ready = Import(composer.Compose(10, camera, director).Build(), "budget.jex", kAtBudget);
  }

  bool Import(const pomly_tools::SceneFile& file, const std::string& name, uint32_t id) {
    const std::string path = root + "/" + name;
    return file.WriteTo(path) && ImportSceneFile(*manager, Utf8ToWide(path), kStation, id) == kImportDone;
  }

  ~Environment() {
    manager.reset();
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Environment& Env() {
  static Environment env;
  return env;
}

// Seconds of one build of the scene; negative when it built nothing.
double TimedBuild(Environment& env, uint32_t id) {
  const Clock::time_point start = Clock::now();
  std::shared_ptr<JEX_Scene> scene = env.manager->BuildScene(kStation, id);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  benchmark::DoNotOptimize(scene.get());
  return scene ? seconds : -1.0;
}

// The scene at the budget's build against the demo's, both in every iteration.
void BM_LoadOfASceneAtTheBudgetAgainstTheDemo(benchmark::State& state) {
  Environment& env = Env();
  if (!env.ready) {
    state.SkipWithError("the scenes cannot be made (DejaVu Sans missing?)");
    return;
  }
  double demoSeconds = 0;
  double budgetSeconds = 0;
  for (auto _ : state) {
    const double demo = TimedBuild(env, kDemo);
    const double budget = TimedBuild(env, kAtBudget);
    if (demo < 0 || budget < 0) {
      state.SkipWithError("build failed");
      return;
    }
    demoSeconds += demo;
    budgetSeconds += budget;
    state.SetIterationTime(budget);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["demo_ms"] = demoSeconds / n * 1e3;
  state.counters["ratio"] = budgetSeconds / demoSeconds;
}
BENCHMARK(BM_LoadOfASceneAtTheBudgetAgainstTheDemo)->UseManualTime()->Unit(benchmark::kMillisecond);

// What the count adds to the demo's load: the counting pass alone against the whole build.
void BM_CountOfTheDemoAgainstItsLoad(benchmark::State& state) {
  Environment& env = Env();
  if (!env.ready) {
    state.SkipWithError("the scenes cannot be made (DejaVu Sans missing?)");
    return;
  }
  const SceneBudget budget;
  double buildSeconds = 0;
  double countSeconds = 0;
  for (auto _ : state) {
    const double build = TimedBuild(env, kDemo);
    if (build < 0) {
      state.SkipWithError("build failed");
      return;
    }
    // The build left the demo's entry selected, as the count finds it in a build.
    const Clock::time_point start = Clock::now();
    const SceneCost cost = CountSceneCost(*env.manager->CurrentTable(), kDemo, budget);
    const double count = std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(cost);
    buildSeconds += build;
    countSeconds += count;
    state.SetIterationTime(count);
  }
  state.counters["ratio"] = countSeconds / buildSeconds;
  // What the demo holds of each bounded kind.
  const SceneCost demo = CountSceneCost(*env.manager->CurrentTable(), kDemo, budget);
  state.counters["directors"] = static_cast<double>(demo.directors);
  state.counters["channel_refs"] = static_cast<double>(demo.channelReferences);
  state.counters["tags"] = static_cast<double>(demo.tags);
  state.counters["keys"] = static_cast<double>(demo.keys);
  state.counters["containers"] = static_cast<double>(demo.containers);
  state.counters["triangles"] = static_cast<double>(demo.triangles);
  state.counters["particles"] = static_cast<double>(demo.particles);
  state.counters["characters"] = static_cast<double>(demo.characters);
}
// The count is far shorter than the build that each iteration also runs: a fixed number of them.
BENCHMARK(BM_CountOfTheDemoAgainstItsLoad)->UseManualTime()->Iterations(30)->Unit(benchmark::kMicrosecond);

}  // namespace
