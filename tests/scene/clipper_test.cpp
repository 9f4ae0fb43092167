// Clip planes: defaults, setters, the followed container and visiting.
#include "scene/clipper.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "scene/container.h"
#include "scene/scene.h"
#include "tests/scene/visit_recorder.h"

namespace {

TEST(Clipper, StartsDisabledAtTheOrigin) {
  JEX_Clipper_F plane;
  EXPECT_EQ(plane.GetType(), JEX_TokenType::CLIPPER_F);
  EXPECT_EQ(plane.GetPosition().x, 0.0f);
  EXPECT_EQ(plane.GetAngles().y, 0.0f);
  EXPECT_EQ(plane.GetPlaneNumber(), 0);
  EXPECT_EQ(plane.GetContainerId(), 0u);
  EXPECT_FALSE(plane.GetLink());
  EXPECT_FALSE(plane.IsEnabled());
  EXPECT_FALSE(plane.IsFlipped());
  EXPECT_FALSE(plane.AreLinksResolved());
  EXPECT_FALSE(plane.GetPropertyAddress(1).HasField());
}

TEST(Clipper, SettersKeepWhatTheyAreGiven) {
  JEX_Clipper_F plane;
  plane.SetPosition(1, 2, 3);
  plane.SetAngles({30, -45});
  plane.SetPlaneNumber(5);
  plane.SetEnabled(true);
  plane.SetFlipped(true);
  plane.SetContainerId(77);
  plane.SetLinksResolved(true);
  EXPECT_EQ(plane.GetPosition().y, 2.0f);
  EXPECT_EQ(plane.GetPosition().z, 3.0f);
  EXPECT_EQ(plane.GetAngles().x, 30.0f);
  EXPECT_EQ(plane.GetAngles().y, -45.0f);
  EXPECT_EQ(plane.GetPlaneNumber(), 5);
  EXPECT_TRUE(plane.IsEnabled());
  EXPECT_TRUE(plane.IsFlipped());
  EXPECT_EQ(plane.GetContainerId(), 77u);
  EXPECT_TRUE(plane.AreLinksResolved());
  plane.SetFlipped(false);
  EXPECT_FALSE(plane.IsFlipped());
  plane.SetLink(nullptr);
  EXPECT_FALSE(plane.GetLink());
}

// A plane that tracks a container of its scene must not keep that container, nor the tree under it, alive once
// the scene is gone, even while something else (the object manager's kept objects) still holds the plane.
TEST(Clipper, TrackingAContainerDoesNotKeepItAlive) {
  auto scene = std::make_shared<JEX_Scene>();
  auto root = std::make_shared<JEX_Container>();
  auto child = std::make_shared<JEX_Container>();
  ASSERT_TRUE(root->SetChild(child));
  ASSERT_TRUE(scene->SetRootContainer(root));
  auto plane = std::make_shared<JEX_Clipper_F>();
  ASSERT_TRUE(scene->AddClipper(plane));
  plane->SetLink(root);
  EXPECT_EQ(plane->GetLink(), root);
  std::weak_ptr<JEX_Container> watchRoot = root, watchChild = child;
  root.reset();
  child.reset();
  scene.reset();
  EXPECT_TRUE(watchRoot.expired());
  EXPECT_TRUE(watchChild.expired());
  EXPECT_FALSE(plane->GetLink());
}

TEST(Clipper, AcceptCallsVisitClipper) {
  auto plane = std::make_shared<JEX_Clipper_F>();
  pomly_test::VisitRecorder recorder;
  plane->Accept(recorder);
  EXPECT_EQ(recorder.slots, std::vector<int>{29});
  EXPECT_EQ(recorder.objects[0], plane.get());
}

}  // namespace
