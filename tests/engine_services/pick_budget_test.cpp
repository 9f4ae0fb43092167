// The pick's budget: containers sharing one big mesh cost a bounded number of steps, and picks within the budget
// stay exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/logger.h"
#include "engine/picking.h"
#include "platform/console.h"
#include "scene/container.h"
#include "scene/function_interactive.h"
#include "scene/geometry.h"
#include "tests/engine_services/pick_fixture.h"

namespace services_test {
namespace {

using Clock = std::chrono::steady_clock;

// A budget whose time never runs out first, so that the steps taken are the same on every machine.
PickBudget StepsOnly() { return PickBudget(kPickSteps, std::chrono::hours(1)); }

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A mesh of 2 + `extra` triangles: a large triangle at z = 0 across the ray (both windings, so the one-sided test
// hits it from either side), then one small triangle off the ray, repeated.
pomly_tools::MeshSpec TriangleMesh(uint32_t extra) {
  pomly_tools::MeshSpec mesh;
  mesh.positions = {-20, -20, 0, 40, -20, 0, -20, 40, 0, 18, 18, 0.1f, 19, 18, 0.1f, 19, 19, 0.1f};
  mesh.indices = {0, 1, 2, 0, 2, 1};
  for (uint32_t t = 0; t < extra; ++t) mesh.indices.insert(mesh.indices.end(), {3, 4, 5});
  return mesh;
}

// The mesh moved `shift` along x.
std::shared_ptr<JEX_GeometryFGL> GeometryOf(const pomly_tools::MeshSpec& mesh, float shift = 0.0f) {
  auto geometry = std::make_shared<JEX_GeometryFGL>();
  const size_t vertices = mesh.positions.size() / 3;
  std::shared_ptr<float[]> positions(new float[mesh.positions.size()]);
  for (size_t i = 0; i < mesh.positions.size(); ++i) positions[i] = mesh.positions[i] + (i % 3 == 0 ? shift : 0.0f);
  std::shared_ptr<uint16_t[]> indices(new uint16_t[mesh.indices.size()]);
  std::copy(mesh.indices.begin(), mesh.indices.end(), indices.get());
  geometry->SetBounds(ComputeMeshBounds(positions.get(), vertices));
  geometry->SetPositions(positions, static_cast<uint32_t>(vertices));
  geometry->SetIndexData(indices, static_cast<uint32_t>(mesh.indices.size()));
  return geometry;
}

// An interactive root over `count` siblings that all draw `geometry`.
std::shared_ptr<JEX_Container> SharedMeshTree(const std::shared_ptr<JEX_GeometryFGL>& geometry, uint32_t count) {
  auto root = std::make_shared<JEX_Container>();
  auto function = std::make_shared<JEX_InteractiveFunc>();
  function->SetName("A");
  function->SetScript("x = 1");
  function->UpdateEnabled();
  root->SetInteractiveFunc(function);
  std::shared_ptr<JEX_Container> last;
  for (uint32_t i = 0; i < count; ++i) {
    auto node = std::make_shared<JEX_Container>();
    node->SetDrawable(geometry);
    EXPECT_TRUE(last ? last->SetNext(node) : root->SetChild(node));
    last = node;
  }
  return root;
}

JEX_Ray RayAlongZ() {
  JEX_Ray ray;
  ray.origin = {0.0f, 0.0f, -10.0f};
  ray.direction = {0.0f, 0.0f, 1.0f};
  return ray;
}

struct Pick {
  MeshPickResult result = MeshPickResult::Miss;
  size_t best = 0;
  size_t candidates = 0;
  uint64_t walkSteps = 0;
  uint64_t steps = 0;
  double ms = 0.0;
};

Pick PickIn(const std::shared_ptr<JEX_Container>& root, PickBudget budget) {
  Pick pick;
  const Clock::time_point start = Clock::now();
  std::vector<PickCandidate> candidates;
  CollectPickCandidates(root, RayAlongZ(), candidates, budget);
  pick.walkSteps = budget.Taken();
  pick.candidates = candidates.size();
  pick.result = budget.CutShort() ? MeshPickResult::CutShort
                                  : PickNearestCandidate(candidates, RayAlongZ(), false, budget, pick.best);
  pick.steps = budget.Taken();
  pick.ms = MsSince(start);
  return pick;
}

TEST(PickBudgetTest, PicksWithinTheBudgetAreExactAndThoseBeyondItEndAtTheBudget) {
  // The walk of one container: the root, the container and its box's tests up to the hit.
  const uint64_t walkOfOne = PickIn(SharedMeshTree(GeometryOf(TriangleMesh(0)), 1), StepsOnly()).walkSteps;
  const uint32_t fillsTheBudget = static_cast<uint32_t>(kPickSteps - walkOfOne - 2);
  struct Case {
    const char* what;
    uint32_t containers;
    uint32_t extra;  // triangles of the shared mesh past the square's two
    MeshPickResult result;
  };
  const Case cases[] = {
      {"a square", 1, 0, MeshPickResult::Hit},
      {"three containers of 1,002 triangles", 3, 1000, MeshPickResult::Hit},
      {"one mesh of exactly the budget", 1, fillsTheBudget, MeshPickResult::Hit},
      {"one triangle past the budget", 1, fillsTheBudget + 1, MeshPickResult::CutShort},
      {"40 containers of 1,000,002 triangles", 40, 1000000, MeshPickResult::CutShort},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const Pick pick = PickIn(SharedMeshTree(GeometryOf(TriangleMesh(test.extra)), test.containers), StepsOnly());
    std::printf("%-40s %-5s after %7llu steps, %.2f ms\n", test.what,
                pick.result == MeshPickResult::Hit ? "hit" : "cut", static_cast<unsigned long long>(pick.steps),
                pick.ms);
    EXPECT_EQ(pick.result, test.result);
    EXPECT_EQ(pick.candidates, test.containers);
    if (test.result == MeshPickResult::Hit) {
      EXPECT_EQ(pick.best, test.containers - 1u) << "of equal distances the later candidate wins";
      EXPECT_EQ(pick.steps, pick.walkSteps + uint64_t{test.containers} * (test.extra + 2u)) << "every triangle";
    } else {
      EXPECT_EQ(pick.steps, kPickSteps);
    }
  }
}

TEST(PickBudgetTest, TheWalkItselfStopsAtTheBudgetAndTheClockStopsASlowPick) {
  // 20,000 containers whose boxes the ray misses: a visit and twelve box tests each.
  const Pick walk = PickIn(SharedMeshTree(GeometryOf(TriangleMesh(0), 100.0f), 20000), StepsOnly());
  EXPECT_EQ(walk.result, MeshPickResult::CutShort);
  EXPECT_EQ(walk.steps, kPickSteps);
  EXPECT_EQ(walk.candidates, 0u);

  // With the engine's time, a pick stops by whichever comes first, never past the steps; with no time at all
  // it stops at the first look at the clock.
  const std::shared_ptr<JEX_Container> heavy = SharedMeshTree(GeometryOf(TriangleMesh(1000000)), 40);
  const Pick timed = PickIn(heavy, PickBudget());
  std::printf("the engine's budget: cut after %llu steps, %.2f ms\n", static_cast<unsigned long long>(timed.steps),
              timed.ms);
  EXPECT_EQ(timed.result, MeshPickResult::CutShort);
  EXPECT_LE(timed.steps, kPickSteps);
  const Pick untimed = PickIn(heavy, PickBudget(kPickSteps, PickBudget::Clock::duration::zero()));
  EXPECT_EQ(untimed.result, MeshPickResult::CutShort);
  EXPECT_EQ(untimed.steps, kPickClockStride);
}

// On the engine: a scene of many containers sharing one big mesh, imported from a file.
class PickBudgetEngineTest : public PickTest {
 protected:
  void SetUp() override {
    PickTest::SetUp();
    platform::SetConsoleSink(&m_console);
    JEX_Logger::Instance()->SetConsoleEnabled(true);
  }
  void TearDown() override {
    platform::SetConsoleSink(nullptr);
    PickTest::TearDown();
  }

  // The interactive root (named "A") over `containers` siblings drawing one mesh of 2 + `extra` triangles.
  std::shared_ptr<JEX_IPlayableObject> SharedMeshScene(uint32_t containers, uint32_t extra, uint32_t instanceId) {
    pomly_tools::SceneComposer composer(2000, 0x100000 + static_cast<int32_t>(instanceId) * 0x1000);
    pomly_tools::CameraSpec view;
    view.position = {0.0f, 0.0f, 10.0f};
    const int32_t camera = composer.Camera(view);
    composer.ActiveCameraIndex(0);
    const int32_t geometry = composer.Geometry(TriangleMesh(extra));
    for (uint32_t k = containers; k-- > 0;) {
      pomly_tools::ContainerSpec spec;
      spec.id = 100 + k;
      composer.Container(spec, {{JEX_TokenType::GEOMETRY_FGL, geometry}}, k + 1 < containers ? 101 + k : 0);
    }
    pomly_tools::ContainerSpec root;
    root.id = 10;
    root.child = 100;
    composer.Container(root, {{JEX_TokenType::INTERACTIVE_FUNCTION, composer.Interactive("A", "x = 1")}});
    const std::string path = m_folder.File("shared" + std::to_string(instanceId) + ".jex");
    EXPECT_TRUE(composer.Compose(10, camera, 0).Build().WriteTo(path));
    EXPECT_EQ(ImportSceneFile(*JexObjectManager::Instance(), Utf8ToWide(path), kStation, instanceId), kImportDone);
    std::shared_ptr<JEX_IPlayableObject> instance = m_engine->LoadSceneInstance(kStation, instanceId, instanceId, 1);
    EXPECT_NE(instance, nullptr);
    if (instance) m_engine->AddPlayable(instance);
    return instance;
  }

  size_t CutShortLines() {
    platform::RecursiveLock hold(LogMutex());
    size_t count = 0;
    for (const auto& [colour, piece] : m_console.writes) count += piece.find("Picking cut short") != std::string::npos;
    return count;
  }

  platform::RecordingConsole m_console;
};

TEST_F(PickBudgetEngineTest, AHeavySceneIsPickedAsNothingWithOneLogLineAndOrdinaryScenesStayExact) {
  Windowed();
  const auto light = SharedMeshScene(3, 100, 100);
  const auto heavy = SharedMeshScene(40, 30000, 101);  // the test engine's cache holds 256 KiB
  Show(kClient, 0, 0, light);
  EXPECT_EQ(PickAt(320, 180), "A");
  EXPECT_EQ(PickState().face, 0u) << "the root has no box of its own";

  // Over the light one, in a layer above it: the pick ends at the heavy scene with nothing.
  Show(kClient, 0, 2, heavy);
  std::vector<double> ms;
  for (int i = 0; i < 5; ++i) {
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(PickAt(320, 180), "");
    ms.push_back(MsSince(start));
    EXPECT_FALSE(PickState().pickedObject);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("40 containers x 30,002 triangles: pick median %.2f ms, max %.2f ms\n", ms[ms.size() / 2], ms.back());
  EXPECT_EQ(CutShortLines(), 1u) << "one line for the burst";

  Show(kClient, 0, 2, nullptr);
  EXPECT_EQ(PickAt(320, 180), "A");
  EXPECT_EQ(CutShortLines(), 1u);
}

}  // namespace
}  // namespace services_test
