// The render-state record, the look-at constraint and the archive reference: defaults and visiting.
#include "scene/expert.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "scene/archive.h"
#include "scene/look_at.h"
#include "tests/scene/visit_recorder.h"

namespace {

TEST(Expert, DefaultsDrawFilledSmoothOneSidedWithDepthWrites) {
  auto expert = std::make_shared<JEX_Expert>();
  EXPECT_EQ(expert->GetType(), JEX_TokenType::EXPERT);
  // The fields are public and hold plain numbers, so a changed default alters how every record
  // that leaves the field unset is drawn.
  EXPECT_EQ(expert->twoSided, 0);
  EXPECT_EQ(expert->blendMode, 0);
  EXPECT_EQ(expert->twoSidedLighting, 0);
  EXPECT_EQ(expert->smoothShading, 1);
  EXPECT_EQ(expert->polygonMode, 0);
  EXPECT_EQ(expert->lineWidth, 1.0f);
  EXPECT_EQ(expert->winding, 0);
  EXPECT_EQ(expert->depthWrites, 1);
  EXPECT_EQ(expert->lastFlag, 0);
  EXPECT_EQ(pomly_test::SlotsVisited(*expert), std::vector<int>{9});
  // The record offers no field for property code 1, so a channel asking for that code finds
  // nothing to write.
  EXPECT_FALSE(expert->GetPropertyAddress(1).HasField());
}

TEST(LookAt, DefaultsOffAboutAxisTwo) {
  auto lookAt = std::make_shared<JEX_LookAt>();
  EXPECT_EQ(lookAt->GetType(), JEX_TokenType::LOOKAT);
  EXPECT_EQ(lookAt->GetMode(), 0);
  EXPECT_EQ(lookAt->GetAxis(), 2);
  lookAt->SetMode(1);
  // A negative axis is stored as given, neither clamped nor refused, so whoever reads it must
  // expect one.
  lookAt->SetAxis(-1);
  EXPECT_EQ(lookAt->GetMode(), 1);
  EXPECT_EQ(lookAt->GetAxis(), -1);
  EXPECT_EQ(pomly_test::SlotsVisited(*lookAt), std::vector<int>{28});
}

TEST(Archive, KeepsNameAndDataAndIsNeverVisited) {
  auto archive = std::make_shared<JEX_Archive>();
  EXPECT_EQ(archive->GetType(), JEX_TokenType::ARCHIVE);
  EXPECT_EQ(archive->GetDataLength(), 0u);
  EXPECT_TRUE(archive->GetFileName().empty());
  archive->SetFileName("archives/clip.dav");
  archive->SetData({1, 2, 3});
  EXPECT_EQ(archive->GetFileName(), "archives/clip.dav");
  // The length follows the bytes handed to SetData: 0 before the call, 3 after it.
  EXPECT_EQ(archive->GetDataLength(), 3u);
  EXPECT_EQ(archive->GetData()[2], 3);
  // Accept must still be callable on an archive, but it reaches no visitor method, so the recorded
  // list stays empty.
  EXPECT_TRUE(pomly_test::SlotsVisited(*archive).empty());
}

}  // namespace
