// Screen-rectangle masks: defaults, setters and visiting.
#include "scene/mask.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "scene/container.h"
#include "tests/scene/visit_recorder.h"

namespace {

TEST(WindowMask, StartsEmptyAndUntracked) {
  JEX_WindowMask_F mask;
  EXPECT_EQ(mask.GetType(), JEX_TokenType::WINDOWMASK_F);
  EXPECT_EQ(mask.GetLeft(), 0.0f);
  EXPECT_EQ(mask.GetTop(), 0.0f);
  EXPECT_EQ(mask.GetWidth(), 0.0f);
  EXPECT_EQ(mask.GetHeight(), 0.0f);
  EXPECT_EQ(mask.GetContainerId(), 0u);
  EXPECT_FALSE(mask.GetLink());
  EXPECT_FALSE(mask.IsTopDown());
  EXPECT_FALSE(mask.GetPropertyAddress(1).HasField());
}

// Each side has its own field: a mix-up of height and width would only show on a non-square rectangle.
TEST(WindowMask, SettersKeepEachSideApart) {
  JEX_WindowMask_F mask;
  mask.SetLeft(10);
  mask.SetTop(20);
  mask.SetHeight(30);
  mask.SetWidth(40);
  mask.SetContainerId(9);
  mask.SetTopDown(true);
  EXPECT_EQ(mask.GetLeft(), 10.0f);
  EXPECT_EQ(mask.GetTop(), 20.0f);
  EXPECT_EQ(mask.GetHeight(), 30.0f);
  EXPECT_EQ(mask.GetWidth(), 40.0f);
  EXPECT_EQ(mask.GetContainerId(), 9u);
  EXPECT_TRUE(mask.IsTopDown());
}

// A mask that tracks its own container (or one above it) must not keep that container alive: the container owns
// the mask, so an owning link would leak the whole tree once the scene lets go of it.
TEST(WindowMask, LinkBackToItsOwnContainerDoesNotKeepItAlive) {
  auto container = std::make_shared<JEX_Container>();
  auto mask = std::make_shared<JEX_WindowMask_F>();
  ASSERT_TRUE(container->SetWindowMask(mask));
  mask->SetLink(container);
  EXPECT_EQ(mask->GetLink(), container);
  std::weak_ptr<JEX_Container> watch = container;
  container.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(mask->GetLink());
}

TEST(WindowMask, AcceptCallsVisitWindowMask) {
  auto mask = std::make_shared<JEX_WindowMask_F>();
  pomly_test::VisitRecorder recorder;
  mask->Accept(recorder);
  EXPECT_EQ(recorder.slots, std::vector<int>{27});
  EXPECT_EQ(recorder.objects[0], mask.get());
}

}  // namespace
