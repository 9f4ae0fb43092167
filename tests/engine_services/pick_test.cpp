// Picking on imported scenes: faces, z order and layers, edges, equal distances, parents' functions, the walk.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "engine/picking.h"
#include "scene/container.h"
#include "scene/function_interactive.h"
#include "scene/geometry.h"
#include "tests/engine_services/pick_fixture.h"

namespace services_test {
namespace {

// Checks picking at three depths: the arithmetic that turns a triangle hit into a box face, whole
// picks through an engine window, and the container walk on trees built by hand. The engine tests
// open the window first, show imported scenes in its viewports, then pick at a mouse position and
// compare the returned name. Each pick also rewrites the state kept in the window, so a test that
// needs the earlier state copies it before picking again. The walk tests skip the engine and pass
// a ray, a candidate list and a budget straight to the picking functions. The two constants are
// the middle of the 640 x 360 window.
constexpr int16_t kCentreX = 320;
constexpr int16_t kCentreY = 180;

// The face is the triangle number halved plus one, so 2 and 3 share face 2. The axes cross: face u
// comes from v and face v from u, each less 0.5. Triangle 0 with (0.25, 0.75) thus gives (0.25,
// -0.25), and triangle 10 with (0.1, 0.2) gives (-0.3, -0.4), flipped to (0.3, 0.4). Triangle -1
// means no hit and gives face 0 with both coordinates at -1.
TEST(PickFaceTest, WorkedCases) {
  struct Case {
    int32_t triangle;
    float u, v;
    uint32_t face;
    float faceU, faceV;
  };
  const Case cases[] = {
      {2, 0.25f, 0.75f, 2, -0.25f, -0.25f},  // even: only f = 1 flips v
      {3, 0.25f, 0.75f, 2, 0.25f, 0.25f},    // odd: both flip first
      {0, 0.25f, 0.75f, 1, 0.25f, -0.25f},
      {10, 0.1f, 0.2f, 6, 0.3f, 0.4f},        // f = 5 flips both
      {4, 1.5f, -0.5f, 3, -0.5f, -0.5f},      // clamped
      {-1, 0.5f, 0.5f, 0, -1.0f, -1.0f},
  };
  for (const Case& test : cases) {
    const PickFace face = FaceOfBoxHit(test.triangle, test.u, test.v);
    EXPECT_EQ(face.face, test.face) << test.triangle;
    EXPECT_FLOAT_EQ(face.u, test.faceU) << test.triangle;
    EXPECT_FLOAT_EQ(face.v, test.faceV) << test.triangle;
  }
}

TEST_F(PickTest, PicksTheBoxUnderTheMouseAndKeepsThePreviousPick) {
  Windowed();
  Show(kClient, 0, 0, SceneOf({Box("ball")}, 100));
  EXPECT_EQ(PickAt(kCentreX, kCentreY), "ball");
  JEX_PickState pick = PickState();
  ASSERT_TRUE(pick.pickedObject);
  EXPECT_EQ(pick.pickedStation, kStation);
  EXPECT_EQ(pick.pickedChannel, kChannel);
  EXPECT_EQ(pick.face, 1u) << "the camera looks at the box's +z face";
  // Face coordinates run from -0.5 to 0.5, so the middle of the face is 0.
  EXPECT_NEAR(pick.u, 0.0f, 0.01f);
  EXPECT_NEAR(pick.v, 0.0f, 0.01f);

  // A miss near the window's corner must clear the current pick and move the old one into the
  // previous fields.
  EXPECT_EQ(PickAt(5, 5), "");
  const JEX_PickState after = PickState();
  EXPECT_FALSE(after.pickedObject);
  EXPECT_EQ(after.previousPickedObject, pick.pickedObject);
  EXPECT_EQ(after.previousPickedStation, kStation);
  EXPECT_EQ(after.pickedStation, 0u);
  EXPECT_EQ(after.face, 0u);
  // -1 lies outside the range of real face coordinates, so it marks a pick without a face.
  EXPECT_EQ(after.u, -1.0f);
}

// Seen from the camera at z = 10, the front face of "near" is 9 away (z = 1) and that of "far" is
// 12 away (z = -2).
TEST_F(PickTest, NearestWinsAndEqualDistancesGoToTheLaterCandidate) {
  Windowed();
  Show(kClient, 0, 0,
       SceneOf({Box("far", 0.0f, -3.0f), Box("near")}, 100));
  EXPECT_EQ(PickAt(kCentreX, kCentreY), "near");
  // Both boxes fill the same space, so only their order in the sibling chain, which follows the
  // list, can decide.
  Show(kClient, 0, 0, SceneOf({Box("first"), Box("second")}, 101));
  EXPECT_EQ(PickAt(kCentreX, kCentreY), "second");
}

// Both viewports cover the whole window and the boxes are all alike, so distance cannot decide:
// only the viewport's z and then the layer can.
TEST_F(PickTest, LargerZViewportFirstAndLayersFromTwoDown) {
  Windowed(2);
  SetViewport(0, 0, 0, 640, 360, 1.0f);
  SetViewport(1, 0, 0, 640, 360, 5.0f);
  const auto low = SceneOf({Box("low")}, 100);
  const auto high = SceneOf({Box("high")}, 101);
  const auto top = SceneOf({Box("top")}, 102);
  Show(kClient, 0, 2, top);
  Show(kClient, 1, 0, low);
  Show(kClient, 1, 2, high);
  EXPECT_EQ(PickAt(kCentreX, kCentreY), "high");
  // Windowed binds viewport i to kChannel + i, so this channel shows that viewport 1 answered.
  EXPECT_EQ(PickState().pickedChannel, kChannel + 1);
  // Raising viewport 0 from 1 to 9 puts it above viewport 1 at 5, which reverses the outcome
  // without changing any scene.
  SetViewport(0, 0, 0, 640, 360, 9.0f);
  EXPECT_EQ(PickAt(kCentreX, kCentreY), "top");
  EXPECT_EQ(PickState().pickedChannel, kChannel);
}

TEST_F(PickTest, TheRightAndBottomEdgesBelongToTheViewport) {
  Windowed();
  // The viewport spans x from 100 to 300 and y from 50 to 150, both ends included.
  SetViewport(0, 100, 50, 200, 100, 0.0f);
  // The front face is at z = -60 + 50 = -10, 20 from the camera and 100 wide, so it fills the
  // viewport to its corners and a miss can only come from the viewport's edge.
  Show(kClient, 0, 0, SceneOf({Box("wall", 0.0f, -60.0f, 50.0f)}, 100));
  EXPECT_EQ(PickAt(300, 150), "wall");
  EXPECT_EQ(PickAt(100, 50), "wall");
  EXPECT_EQ(PickAt(301, 150), "");
  EXPECT_EQ(PickAt(300, 151), "");
}

TEST_F(PickTest, AChildWithoutAFunctionIsPickedUnderItsParent) {
  Windowed();
  // The parent's own box lies off to the side: the child's hit carries no face.
  Show(kClient, 0, 0,
       SceneOf({WithChildren(Box("parent", 30.0f), {1}), Box("", -30.0f)}, 100));
  // The child's place is relative to its parent: 30 - 30 = 0 puts it in the middle, while the
  // parent's own box stays at x = 30.
  EXPECT_EQ(PickAt(kCentreX, kCentreY), "parent");
  JEX_PickState pick = PickState();
  EXPECT_EQ(pick.face, 0u);
  EXPECT_EQ(pick.u, -1.0f);
  EXPECT_EQ(pick.v, -1.0f);
  // A parent whose own (larger) box is hit too hands its face to the child.
  Show(kClient, 0, 0,
       SceneOf({WithChildren(Box("shell", 0.0f, 0.0f, 3.0f), {1}), Box("")}, 101));
  EXPECT_EQ(PickAt(kCentreX, kCentreY), "shell");
  EXPECT_EQ(PickState().face, 1u);
  // Without any function up the tree there is nothing to pick.
  Show(kClient, 0, 0, SceneOf({Box("")}, 102));
  EXPECT_EQ(PickAt(kCentreX, kCentreY), "");
}

// The walk on trees built in memory: links that loop back, long chains, meshes naming vertices they lack.
std::shared_ptr<JEX_Container> BoxContainer(const std::string& name) {
  auto container = std::make_shared<JEX_Container>();
  auto geometry = std::make_shared<JEX_GeometryFGL>();
  const pomly_tools::MeshSpec mesh = BoxMesh(1.0f);
  // The geometry shares ownership of these arrays, so the data is copied out of the local mesh,
  // which ends with this function.
  std::shared_ptr<float[]> positions(new float[mesh.positions.size()]);
  std::copy(mesh.positions.begin(), mesh.positions.end(), positions.get());
  std::shared_ptr<uint16_t[]> indices(new uint16_t[mesh.indices.size()]);
  std::copy(mesh.indices.begin(), mesh.indices.end(), indices.get());
  // Eight corners of three floats each: the count is in vertices, not floats.
  geometry->SetBounds(ComputeMeshBounds(positions.get(), 8));
  geometry->SetPositions(positions, 8);
  geometry->SetIndexData(indices, static_cast<uint32_t>(mesh.indices.size()));
  container->SetDrawable(geometry);
  auto function = std::make_shared<JEX_InteractiveFunc>();
  function->SetName(name);
  function->SetScript("x = 1");
  function->UpdateEnabled();
  container->SetInteractiveFunc(function);
  return container;
}

// Starts at z = -10 and looks along +z, so it enters a box of half size 1 at the origin after 9
// units.
JEX_Ray RayAlongZ() {
  JEX_Ray ray;
  ray.origin = {0.0f, 0.0f, -10.0f};
  ray.direction = {0.0f, 0.0f, 1.0f};
  return ray;
}

TEST(PickWalkTest, SharedContainersCountOnceAndLongChainsWalkWithoutRecursion) {
  const std::shared_ptr<JEX_Container> a = BoxContainer("a");
  const std::shared_ptr<JEX_Container> b = BoxContainer("b");
  const std::shared_ptr<JEX_Container> shared = BoxContainer("c");
  ASSERT_TRUE(a->SetNext(b));
  ASSERT_TRUE(a->SetChild(shared));
  ASSERT_TRUE(b->SetChild(shared));  // reachable twice
  std::vector<PickCandidate> candidates;
  PickBudget budget;
  CollectPickCandidates(a, RayAlongZ(), candidates, budget);
  // Three and not four, as the shared child counts once. The order is a container, then its
  // children, then its next sibling.
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0].container, a);
  EXPECT_EQ(candidates[1].container, shared);
  EXPECT_EQ(candidates[2].container, b);

  // 50,000 siblings and a 50,000-deep child chain, the last one a box.
  for (const bool deep : {false, true}) {
    auto root = std::make_shared<JEX_Container>();
    std::shared_ptr<JEX_Container> tail = root;
    for (int i = 0; i < 50000; ++i) {
      // The first 49,999 nodes are empty and only the last has a box, so the single candidate
      // proves that the walk reached the end.
      std::shared_ptr<JEX_Container> node = i + 1 < 50000 ? std::make_shared<JEX_Container>() : BoxContainer("end");
      ASSERT_TRUE(deep ? tail->SetChild(node) : tail->SetNext(node));
      tail = node;
    }
    candidates.clear();
    // Only the time limit is widened; the 50,001 containers must still fit within kPickSteps.
    PickBudget walk(kPickSteps, std::chrono::hours(1));  // the sanitizers' build may take past the engine's time
    CollectPickCandidates(root, RayAlongZ(), candidates, walk);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].container, tail);
  }
}

TEST(PickWalkTest, TrianglesNamingMissingVerticesAreSkipped) {
  const std::shared_ptr<JEX_Container> box = BoxContainer("box");
  auto* geometry = dynamic_cast<JEX_GeometryFGL*>(box->GetDrawable().get());
  const pomly_tools::MeshSpec mesh = BoxMesh(1.0f);
  std::shared_ptr<uint16_t[]> indices(new uint16_t[mesh.indices.size()]);
  std::copy(mesh.indices.begin(), mesh.indices.end(), indices.get());
  // The mesh has 8 vertices, so only indices 0 to 7 exist; breaking the first index of each three
  // spoils all 24 triangles.
  for (size_t i = 0; i < mesh.indices.size(); i += 3) indices[i] = 60000;  // every triangle broken
  geometry->SetIndexData(indices, static_cast<uint32_t>(mesh.indices.size()));
  std::vector<PickCandidate> candidates;
  PickBudget budget;
  CollectPickCandidates(box, RayAlongZ(), candidates, budget);
  // The bounds were computed from the intact positions, so the ray still meets them and the
  // container becomes a candidate.
  ASSERT_EQ(candidates.size(), 1u) << "the box still counts";
  // The list has one entry, so 99 can't be a real index; finding it unchanged later shows that a
  // miss leaves the output alone.
  size_t best = 99;
  EXPECT_EQ(PickNearestCandidate(candidates, RayAlongZ(), false, budget, best), MeshPickResult::Miss);
  EXPECT_EQ(best, 99u);
}

}  // namespace
}  // namespace services_test
