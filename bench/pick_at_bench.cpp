// JEX_Engine::PickAt over a scene of 10,000 containers, 100 of them interactive boxes, against the anchor of the
// same ray-triangle tests over a flat list of those boxes' triangles in world space; and over a scene of 40
// containers sharing a mesh of 1,000,002 triangles, against the anchor of as many ray-triangle tests as a pick may
// make.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/machine_root.h"
#include "core/gcc_false_positive.h"
#include "core/math_pick.h"
#include "core/text_convert.h"
#include "engine/engine.h"
#include "engine/picking.h"
#include "loader/object_manager.h"
#include "loader/scene_import.h"
#include "tools/scene_composer.h"

namespace {

constexpr uint32_t kStation = 1;
constexpr uint32_t kExternalId = 0x91C4;
constexpr uint32_t kClient = 4000;
constexpr uint32_t kSharedExternalId = 0x91C5;
constexpr uint32_t kSharedClient = 4001;
constexpr int kSharing = 40;
constexpr int kSharedExtra = 1000000;
constexpr int kGrid = 10;            // interactive boxes on a 10 x 10 grid
constexpr int kPlain = 9900;         // containers with a transformation only
constexpr float kHalf = 0.3f;
constexpr float kCameraZ = 10.0f;

using Clock = std::chrono::steady_clock;

// The box's 8 corners and 12 faces, both windings of each (24 triangles), as the picking tests use it.
pomly_tools::MeshSpec BoxMesh() {
  pomly_tools::MeshSpec mesh;
  for (int i = 0; i < 8; ++i) {
    mesh.positions.push_back((i & 1) ? kHalf : -kHalf);
    mesh.positions.push_back((i & 2) ? kHalf : -kHalf);
    mesh.positions.push_back((i & 4) ? kHalf : -kHalf);
  }
  const uint16_t quads[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
  for (const auto& q : quads) {
    for (const uint16_t index : {q[0], q[1], q[2], q[0], q[2], q[3], q[0], q[2], q[1], q[0], q[3], q[2]}) {
      mesh.indices.push_back(index);
    }
  }
  return mesh;
}

float GridPosition(int i) { return static_cast<float>(i - kGrid / 2); }

// Root 1 over one sibling chain: the plain containers, then the boxes.
pomly_tools::SceneFileBuilder PickScene() {
  pomly_tools::SceneComposer composer(30000, 0x200000);
  pomly_tools::CameraSpec view;
  view.position = {0.0f, 0.0f, kCameraZ};
  const int32_t camera = composer.Camera(view);
  composer.ActiveCameraIndex(0);
  const int32_t mesh = composer.Geometry(BoxMesh());
  uint32_t next = 0;
  uint32_t id = 10;
  for (int y = 0; y < kGrid; ++y) {
    for (int x = 0; x < kGrid; ++x) {
      pomly_tools::ContainerSpec box;
      box.id = id++;
      pomly_tools::TransformationSpec placement;
      placement.translation = {GridPosition(x), GridPosition(y), 0.0f};
      box.transformation = composer.Transformation(placement);
      // g++ 12 at -O2 and above warns of an overlapping copy in std::string's insert when a text is put before a
      // temporary string (GCC bug 105329); the two never overlap.
      POMLY_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
      const std::string name = "B" + std::to_string(y * kGrid + x);
      POMLY_GCC_FALSE_POSITIVE_END
      composer.Container(box,
                         {{JEX_TokenType::GEOMETRY_FGL, mesh},
                          {JEX_TokenType::INTERACTIVE_FUNCTION, composer.Interactive(name, "x = 1")}},
                         next);
      next = box.id;
    }
  }
  const int32_t still = composer.Transformation({});
  for (int i = 0; i < kPlain; ++i) {
    pomly_tools::ContainerSpec plain;
    plain.id = id++;
    plain.transformation = still;
    composer.Container(plain, {}, next);
    next = plain.id;
  }
  pomly_tools::ContainerSpec root;
  root.id = 1;
  root.child = next;
  composer.Container(root);
  return composer.Compose(1, camera, 0);
}

// An interactive root over 40 siblings drawing one mesh: a large triangle across the ray (both windings), then a
// small one off the ray repeated a million times.
pomly_tools::SceneFileBuilder SharedMeshScene() {
  pomly_tools::SceneComposer composer(2000, 0x300000);
  pomly_tools::CameraSpec view;
  view.position = {0.0f, 0.0f, kCameraZ};
  const int32_t camera = composer.Camera(view);
  composer.ActiveCameraIndex(0);
  pomly_tools::MeshSpec mesh;
  mesh.positions = {-20, -20, 0, 40, -20, 0, -20, 40, 0, 18, 18, 0.1f, 19, 18, 0.1f, 19, 19, 0.1f};
  mesh.indices = {0, 1, 2, 0, 2, 1};
  for (int t = 0; t < kSharedExtra; ++t) mesh.indices.insert(mesh.indices.end(), {3, 4, 5});
  const int32_t geometry = composer.Geometry(mesh);
  for (uint32_t k = kSharing; k-- > 0;) {
    pomly_tools::ContainerSpec spec;
    spec.id = 100 + k;
    composer.Container(spec, {{JEX_TokenType::GEOMETRY_FGL, geometry}}, k + 1 < kSharing ? 101 + k : 0);
  }
  pomly_tools::ContainerSpec root;
  root.id = 10;
  root.child = 100;
  composer.Container(root, {{JEX_TokenType::INTERACTIVE_FUNCTION, composer.Interactive("A", "x = 1")}});
  return composer.Compose(10, camera, 0);
}

struct Triangle {
  JEX_Vector3 p0, p1, p2;
};

struct Environment {
  std::unique_ptr<JEX_Engine> engine;
  std::vector<Triangle> triangles;

  // The scene's instance shown in a window of its own, the mouse at the window's centre.
  void Show(const std::string& root, const pomly_tools::SceneFileBuilder& scene, uint32_t externalId,
            uint32_t instanceId, uint32_t client) {
    const std::string path = root + "/pick" + std::to_string(externalId) + ".jex";
    if (!scene.Build().WriteTo(path)) std::abort();
    if (ImportSceneFile(*JexObjectManager::Instance(), Utf8ToWide(path), kStation, externalId) != kImportDone) {
      std::abort();
    }
    std::shared_ptr<JEX_IPlayableObject> instance = engine->LoadSceneInstance(kStation, externalId, instanceId, 1);
    if (!instance) std::abort();
    engine->AddPlayable(instance);
    engine->CreateRenderWindow(client, 0, 640, 360, 0, false);
    engine->CreateViewports(client, 1);
    {
      platform::RecursiveLock hold(engine->GetWindowLock());
      JEX_Viewport* viewport = engine->FindViewport(client, 0);
      viewport->stationId = kStation;
      viewport->channelId = 1;
      viewport->SetLayerInstance(0, instance);
      JEX_RenderWindow* window = engine->FindRenderWindow(client);
      window->mouseX = 320;
      window->mouseY = 180;
    }
    engine->CommitViewportChanges(nullptr);
  }

  Environment() {
    const std::string root = bench_support::FreshRoot("pomly-pick-bench-");
    setenv("POMLY_SYSROOT", root.c_str(), 1);
    engine = std::make_unique<JEX_Engine>();
    engine->StartGraphics();
    Show(root, PickScene(), kExternalId, 1, kClient);
    Show(root, SharedMeshScene(), kSharedExternalId, 2, kSharedClient);

    const pomly_tools::MeshSpec box = BoxMesh();
    for (int y = 0; y < kGrid; ++y) {
      for (int x = 0; x < kGrid; ++x) {
        auto corner = [&](uint16_t index) {
          return JEX_Vector3{box.positions[index * 3] + GridPosition(x), box.positions[index * 3 + 1] + GridPosition(y),
                             box.positions[index * 3 + 2]};
        };
        for (size_t i = 0; i + 2 < box.indices.size(); i += 3) {
          triangles.push_back({corner(box.indices[i]), corner(box.indices[i + 1]), corner(box.indices[i + 2])});
        }
      }
    }
  }
};

Environment& Env() {
  static Environment env;
  return env;
}

// The anchor: the nearest hit of the ray through the window's centre over the flat triangle list.
float FlatNearest(const std::vector<Triangle>& triangles) {
  const JEX_Vector3 origin{0.0f, 0.0f, kCameraZ};
  const JEX_Vector3 direction{0.0f, 0.0f, -1.0f};
  float best = 1e30f;
  for (const Triangle& t : triangles) {
    float distance = 0, u = 0, v = 0;
    if (IntersectRayTriangle(t.p0, t.p1, t.p2, origin, direction, distance, u, v) && distance < best) best = distance;
  }
  return best;
}

// Times the client's pick against a flat nearest-hit search over `anchor`, both in each iteration.
void PickAgainstFlat(benchmark::State& state, Environment& env, uint32_t client,
                     const std::vector<Triangle>& anchor) {
  double pickSeconds = 0.0;
  double anchorSeconds = 0.0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(env.engine->PickAt(client));
    const Clock::time_point picked = Clock::now();
    benchmark::DoNotOptimize(FlatNearest(anchor));
    const Clock::time_point flat = Clock::now();
    pickSeconds += std::chrono::duration<double>(picked - start).count();
    anchorSeconds += std::chrono::duration<double>(flat - picked).count();
    state.SetIterationTime(std::chrono::duration<double>(picked - start).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["pick_us"] = pickSeconds / n * 1e6;
  state.counters["flat_us"] = anchorSeconds / n * 1e6;
  state.counters["ratio"] = pickSeconds / anchorSeconds;
}

void BM_PickAt10000Containers(benchmark::State& state) {
  Environment& env = Env();
  if (env.engine->PickAt(kClient).empty()) {
    state.SkipWithError("the box under the mouse was not picked");
    return;
  }
  PickAgainstFlat(state, env, kClient, env.triangles);
}
BENCHMARK(BM_PickAt10000Containers)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The pick gives up at its budget: as many steps as a pick may take, each a ray-triangle test at most.
void BM_PickAtSharedMesh(benchmark::State& state) {
  Environment& env = Env();
  static const std::vector<Triangle> budget = [] {
    std::vector<Triangle> triangles;
    const Triangle offRay{{18, 18, 0.1f}, {19, 18, 0.1f}, {19, 19, 0.1f}};
    triangles.assign(kPickSteps, offRay);
    return triangles;
  }();
  if (!env.engine->PickAt(kSharedClient).empty()) {
    state.SkipWithError("a pick past its budget found something");
    return;
  }
  PickAgainstFlat(state, env, kSharedClient, budget);
}
BENCHMARK(BM_PickAtSharedMesh)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
