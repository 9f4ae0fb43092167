// Colours: defaults, translucency, animated fields and visiting.
#include "scene/colour.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/scene/visit_recorder.h"

namespace {

TEST(Colour, MadeSharedBlackAndOpaque) {
  const std::shared_ptr<JEX_ColorF> colour = MakeSharedColorF();
  ASSERT_TRUE(colour);
  EXPECT_EQ(colour->GetType(), JEX_TokenType::COLOR_F);
  EXPECT_EQ(colour->GetRGB().x, 0.0f);
  EXPECT_EQ(colour->GetRGB().y, 0.0f);
  EXPECT_EQ(colour->GetRGB().z, 0.0f);
  EXPECT_EQ(colour->GetAlpha(), 1.0f);
  EXPECT_FALSE(colour->IsTranslucent());

  // Made shared, so it can be visited.
  pomly_test::VisitRecorder recorder;
  colour->Accept(recorder);
  EXPECT_EQ(recorder.slots, std::vector<int>{7});
  EXPECT_EQ(recorder.objects[0], colour.get());
}

// The test is for exactly 1.0, not for less than 1.0, so 1.001 counts as translucent just like
// 0.999.
TEST(Colour, TranslucentForAnyAlphaButExactlyOne) {
  const struct {
    float alpha;
    bool translucent;
  } cases[] = {{1.0f, false}, {0.999f, true}, {1.001f, true}, {0.0f, true}};
  JEX_ColorF colour;
  for (const auto& c : cases) {
    colour.SetAlpha(c.alpha);
    EXPECT_EQ(colour.GetAlpha(), c.alpha);
    EXPECT_EQ(colour.IsTranslucent(), c.translucent) << c.alpha;
  }
}

TEST(Colour, PropertiesAreTheColourAndTheAlphaWithoutChangeMark) {
  JEX_ColorF colour;
  colour.SetRGB({0.25f, 0.5f, 0.75f});

  const JEX_PropertyAddress rgb = colour.GetPropertyAddress(12);
  ASSERT_EQ(rgb.Components(), 3u);
  float* channels = rgb.Field<float>(3);
  // The address points into the colour itself and the three channels lie one after another, so
  // channels[2] is the z that GetRGB returns.
  ASSERT_EQ(channels, &colour.GetRGB().x);
  EXPECT_EQ(rgb.ChangeMark(), nullptr);
  channels[2] = 0.125f;
  EXPECT_EQ(colour.GetRGB().z, 0.125f);

  const JEX_PropertyAddress alpha = colour.GetPropertyAddress(6);
  ASSERT_NE(alpha.Field<float>(1), nullptr);
  EXPECT_EQ(alpha.Components(), 1u);
  EXPECT_EQ(alpha.ChangeMark(), nullptr);
  *alpha.Field<float>(1) = 0.5f;
  // Nothing tells the colour that its alpha was written, so IsTranslucent has to work from the
  // current value and not from one remembered by SetAlpha.
  EXPECT_TRUE(colour.IsTranslucent());

  // Codes 5 and 7 surround the alpha code and 13 follows the colour code, so a neighbouring code
  // must not be taken for either.
  for (const int32_t code : {5, 0, 1, 7, 13, 18}) {
    EXPECT_FALSE(colour.GetPropertyAddress(code).HasField()) << code;
  }
}

}  // namespace
