// A pointer move over an interactive scene whose handler makes one engine call: the time from the event to the
// handler's effect, with the handler run on the script thread, against the anchor of the same pick and handler run
// at once on the calling thread.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/machine_root.h"
#include "core/text_convert.h"
#include "engine/engine.h"
#include "engine/mouse_input.h"
#include "engine/script_host.h"
#include "interfaces/engine_messages.h"
#include "loader/object_manager.h"
#include "loader/scene_import.h"
#include "scene/scene_instance.h"
#include "tools/scene_composer.h"

namespace {

constexpr uint32_t kStation = 1;
constexpr uint32_t kChannel = 1;
constexpr uint32_t kExternalId = 0x91C5;
constexpr uint32_t kClient = 4001;

using Clock = std::chrono::steady_clock;

const char* kScript = "function OnMouseMove(n) k = (k or 0) + 1 pomly_setSceneVariable('k', k) end";

// One quad that fills the view, carrying the script.
pomly_tools::SceneFileBuilder HandlerScene() {
  pomly_tools::SceneComposer composer(40000, 0x300000);
  pomly_tools::CameraSpec view;
  view.position = {0.0f, 0.0f, 10.0f};
  const int32_t camera = composer.Camera(view);
  composer.ActiveCameraIndex(0);
  const int32_t quad = composer.Quad(40.0f, 40.0f);
  composer.Container({11, 0, 0, {}, 0},
                     {{JEX_TokenType::GEOMETRY_FGL, quad},
                      {JEX_TokenType::INTERACTIVE_FUNCTION, composer.Interactive("Q", kScript)}});
  composer.Container({10, 0, 0, {}, 11});
  return composer.Compose(10, camera, 0);
}

struct Environment {
  std::unique_ptr<JEX_Engine> engine;
  std::shared_ptr<JEX_IPlayableObject> instance;

  Environment() {
    const std::string root = bench_support::FreshRoot("pomly-script-event-bench-");
    setenv("POMLY_SYSROOT", root.c_str(), 1);
    engine = std::make_unique<JEX_Engine>();
    engine->StartGraphics();
    const std::string path = root + "/handler.jex";
    if (!HandlerScene().Build().WriteTo(path)) std::abort();
    if (ImportSceneFile(*JexObjectManager::Instance(), Utf8ToWide(path), kStation, kExternalId) != kImportDone) {
      std::abort();
    }
    instance = engine->LoadSceneInstance(kStation, kExternalId, 1, 1);
    if (!instance) std::abort();
    engine->AddPlayable(instance);
    engine->CreateRenderWindow(kClient, 0, 640, 360, 0, false);
    engine->CreateViewports(kClient, 1);
    {
      platform::RecursiveLock hold(engine->GetWindowLock());
      JEX_Viewport* viewport = engine->FindViewport(kClient, 0);
      viewport->stationId = kStation;
      viewport->channelId = kChannel;
      viewport->SetLayerInstance(0, instance);
    }
    engine->CommitViewportChanges(nullptr);
    SetMousePostTarget(kClient);
  }

  std::string Effect() {
    platform::RecursiveLock hold(engine->GetPlayables().GetLock());
    const std::shared_ptr<JEX_ISceneInstance> scene = QuerySceneInstance(instance);
    return scene ? scene->GetVariable("k") : std::string();
  }
};

Environment& Env() {
  static Environment env;
  return env;
}

void BM_PointerMoveToHandlerEffect(benchmark::State& state) {
  Environment& env = Env();
  const uint32_t lParam = MakeMouseLParam(320, 180);
  // The first move enters the quad (no handler of its) and starts the script thread.
  env.engine->OnMouseMove(lParam, 0);
  if (env.engine->PickAt(kClient) != "Q") {
    state.SkipWithError("the quad under the mouse was not picked");
    return;
  }
  // The anchor's interpreter counts from far away, so the two counts never meet.
  EngineScriptHost host(*env.engine);
  ScriptEngine direct(host);
  direct.LoadScript("k = 1000000000", kStation, kChannel, env.instance);
  long threadCount = 0;
  long directCount = 1000000000;
  double threadSeconds = 0.0;
  double directSeconds = 0.0;
  for (auto _ : state) {
    const std::string expected = std::to_string(++threadCount);
    const Clock::time_point start = Clock::now();
    env.engine->OnMouseMove(lParam, 0);
    while (env.Effect() != expected) std::this_thread::yield();
    const Clock::time_point handled = Clock::now();

    const std::string expectedDirect = std::to_string(++directCount);
    const Clock::time_point directStart = Clock::now();
    const std::string name = env.engine->PickAt(kClient);
    if (direct.LoadScript(kScript, kStation, kChannel, env.instance)) {
      direct.SetArguments({ScriptArgument::MakeText(name.c_str())});
      direct.CallFunction("OnMouseMove", name);
    }
    const Clock::time_point directEnd = Clock::now();
    if (env.Effect() != expectedDirect) {
      state.SkipWithError("the direct run had no effect");
      return;
    }
    threadSeconds += std::chrono::duration<double>(handled - start).count();
    directSeconds += std::chrono::duration<double>(directEnd - directStart).count();
    state.SetIterationTime(std::chrono::duration<double>(handled - start).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["thread_us"] = threadSeconds / n * 1e6;
  state.counters["direct_us"] = directSeconds / n * 1e6;
  state.counters["ratio"] = threadSeconds / directSeconds;
}
BENCHMARK(BM_PointerMoveToHandlerEffect)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
