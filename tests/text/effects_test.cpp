// Text effects: timing and order of the characters, the eased and linear ramps, and what each effect sets.
#include <gtest/gtest.h>

#include <cmath>

#include "core/random15.h"
#include "scene/colour.h"
#include "scene/transformation.h"
#include "tests/text/text_fixture.h"
#include "text/text_effects.h"

namespace {

// Lays out a short text of square characters, applies text effects to it and checks the colours
// and transformations left on the character containers. Built comes first, because the effects
// write into containers that the layout has made. The timing tests use an alpha effect from
// AmountProbe as a gauge: Amounts sets its progress, applies it and reads the alphas back as
// amounts from 0 to 1. Text and effect keep their state between calls, so a later sample starts
// from what an earlier one left.
class EffectsTest : public text_test::TextTest {
 protected:
  std::shared_ptr<JEX_Text> Built(const std::u16string& chars, bool shadow = false) {
    auto text = MakeText(chars, text_test::SquareFont(u"abcdefghij", 10, 12.0f, 5.0f), 0, shadow);
    // With line alignment 1 the line starts at x = 0, which the circle test relies on when it
    // counts the width from there.
    text->Settings().lineAlignment = 1;
    Build(*text);
    return text;
  }
  // An alpha effect from 0 to 100 percent shows each character's amount as its colour alpha.
  static std::shared_ptr<JEX_TextFxAlpha> AmountProbe(int32_t order, int32_t timing, int32_t ease, float window) {
    auto fx = std::make_shared<JEX_TextFxAlpha>();
    fx->startAlpha = 0.0f;
    fx->endAlpha = 100.0f;
    fx->order = order;
    fx->timing = timing;
    fx->ease = ease;
    fx->window = window;
    return fx;
  }
  // Raises progressChanged before Apply so that the new progress counts as a change. The result
  // has one entry per container of list 0, blanks included, so its indices are character indices.
  static std::vector<float> Amounts(JEX_Text& text, JEX_TextFxBase& fx, float progress) {
    fx.progress = progress;
    fx.progressChanged = 1;
    fx.Apply(text);
    std::vector<float> out;
    for (const auto& c : text.GetCharacterContainers(0)) out.push_back(c->GetColorOrMaterial()->GetAlpha());
    return out;
  }
};

TEST_F(EffectsTest, FiveCharactersLeftToRight) {
  auto text = Built(u"abcde");
  auto fx = AmountProbe(0, 0, 0, 1.0f);
  // This call is made for its side effect: applying the effect fills the start offsets checked
  // next.
  Amounts(*text, *fx, 0.0f);
  // The places are multiples of 99.9999 / 5 = 19.99998, so the last one stays just below 100.
  const double want[] = {19.99998, 39.99996, 59.99994, 79.99992, 99.9999};
  ASSERT_EQ(fx->GetStartOffsets().size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(fx->GetStartOffsets()[i], want[i], 1e-9);
  // The first character rises while the progress crosses 16 to 36, the second 32 to 52.
  EXPECT_NEAR(Amounts(*text, *fx, 16.0f)[0], 0.0f, 1e-3);
  // The window is 20 wide and starts at 16, so 26 is its middle: (26 - 16) / 20 = 0.5.
  EXPECT_NEAR(Amounts(*text, *fx, 26.0f)[0], 0.5f, 1e-3);
  EXPECT_NEAR(Amounts(*text, *fx, 36.0f)[0], 1.0f, 1e-3);
  EXPECT_NEAR(Amounts(*text, *fx, 42.0f)[1], 0.5f, 1e-3);
  // Starts lie 16 apart, so the fifth character rises from about 80 to 100 and is half way near
  // 90.
  EXPECT_NEAR(Amounts(*text, *fx, 89.9999f)[4], 0.5f, 1e-3);
  // Eased and linear agree at the ends and the middle of a window.
  fx->ease = 1;
  EXPECT_NEAR(Amounts(*text, *fx, 26.0f)[0], 0.5f, 1e-3);
  // At 20 the two ramps differ: (20 - 16) / 20 = 0.2 in a linear ramp, but 0.5 - 0.5 cos(0.2 pi),
  // about 0.095, when eased.
  EXPECT_NEAR(Amounts(*text, *fx, 20.0f)[0], 0.5 - 0.5 * std::cos(M_PI * 0.2), 1e-3);
}

TEST_F(EffectsTest, ProgressZeroAndHundredOverOrdersTimingsAndEase) {
  auto text = Built(u"abcde");
  // Orders 3 and 4 are left out because they follow other rules, checked below: 3 has no stagger,
  // and 4 ends at 0 instead of 1.
  for (int32_t order : {0, 1, 2, 5, 6, 7}) {
    for (int32_t timing : {0, 1, 2}) {
      for (int32_t ease : {0, 1}) {
        auto fx = AmountProbe(order, timing, ease, 1.0f);
        fx->seed = 3;
        for (const float a : Amounts(*text, *fx, 0.0f)) {
          EXPECT_NEAR(a, 0.0f, 1e-4) << "order " << order << " timing " << timing << " ease " << ease;
        }
        for (const float a : Amounts(*text, *fx, 100.0f)) {
          EXPECT_NEAR(a, 1.0f, 1e-4) << "order " << order << " timing " << timing << " ease " << ease;
        }
      }
    }
  }
  // All at once: the progress itself.
  auto together = AmountProbe(3, 0, 0, 1.0f);
  for (const float a : Amounts(*text, *together, 50.0f)) EXPECT_FLOAT_EQ(a, 0.5f);
  // A travelling wave: full at a character's centre, nothing once it has passed.
  auto wave = AmountProbe(4, 0, 0, 1.0f);
  // The wave divides the progress by characters plus window, 5 + 1 = 6, so a step is about 16.67.
  // The character at index 2 peaks at 8.33 + 33.33 = 41.67, where its left neighbour is already
  // back at 0.
  const double d = 100.0 / 6.0;
  const std::vector<float> peak = Amounts(*text, *wave, static_cast<float>(d / 2 + 2 * d));
  EXPECT_NEAR(peak[2], 1.0f, 1e-4);
  EXPECT_NEAR(peak[1], 0.0f, 1e-4);
  for (const float a : Amounts(*text, *wave, 100.0f)) EXPECT_NEAR(a, 0.0f, 1e-4);
}

TEST_F(EffectsTest, RandomOrderRepeatsWithItsSeed) {
  auto text = Built(u"abcdefghij");
  auto first = AmountProbe(2, 0, 0, 1.0f);
  first->seed = 11;
  Amounts(*text, *first, 0.0f);
  auto again = AmountProbe(2, 0, 0, 1.0f);
  again->seed = 11;
  // Reseeding the shared generator between the two runs shows that the order follows from the
  // effect's own seed and not from the generator's state.
  SeedRandom15(999);
  Amounts(*text, *again, 0.0f);
  EXPECT_EQ(first->GetStartOffsets(), again->GetStartOffsets());
  auto other = AmountProbe(2, 0, 0, 1.0f);
  other->seed = 12;
  Amounts(*text, *other, 0.0f);
  EXPECT_NE(first->GetStartOffsets(), other->GetStartOffsets());
  // Still one of every place.
  std::vector<double> sorted = first->GetStartOffsets();
  std::sort(sorted.begin(), sorted.end());
  // Sorting removes the shuffle. Ten characters give steps of 99.9999 / 10 = 9.99999, so a place
  // used twice or left out would show up here.
  for (size_t k = 0; k < sorted.size(); ++k) EXPECT_NEAR(sorted[k], (k + 1) * 9.99999, 1e-9);
}

TEST_F(EffectsTest, BlanksTakeNoPartAndSkippedOnesNoTime) {
  auto text = Built(u"a b");
  auto fx = AmountProbe(0, 0, 0, 1.0f);
  const std::vector<float> a = Amounts(*text, *fx, 0.0f);
  EXPECT_FLOAT_EQ(a[0], 0.0f);
  EXPECT_FLOAT_EQ(a[1], 1.0f);  // the blank has no container an effect could reach
  EXPECT_FLOAT_EQ(a[2], 0.0f);
  auto skipping = AmountProbe(0, 0, 0, 1.0f);
  skipping->skipBlanks = 1;
  Amounts(*text, *skipping, 0.0f);
  EXPECT_EQ(skipping->GetCountedCharacters(), 2);
  // A start offset of -1 marks a skipped character. The offsets stay indexed by character, so b is
  // still at index 2, but it takes the second of two places: 2 x 99.9999 / 2.
  EXPECT_EQ(skipping->GetStartOffsets()[1], -1.0);
  EXPECT_NEAR(skipping->GetStartOffsets()[2], 99.9999, 1e-9);
}

TEST_F(EffectsTest, AlphaEndsAtOneAndShadowsFollowTheirFace) {
  auto text = Built(u"abc", true);
  auto fx = AmountProbe(1, 0, 0, 2.0f);
  Amounts(*text, *fx, 100.0f);
  for (int32_t list : {0, 1}) {
    for (const auto& c : text->GetCharacterContainers(list)) EXPECT_FLOAT_EQ(c->GetColorOrMaterial()->GetAlpha(), 1.0f);
  }
  // Part way through, the characters may differ from one another, so each shadow is compared with
  // its own face and not with a fixed number.
  Amounts(*text, *fx, 60.0f);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(text->GetCharacterContainerAt(i, 1)->GetColorOrMaterial()->GetAlpha(),
                    text->GetCharacterContainerAt(i, 0)->GetColorOrMaterial()->GetAlpha());
  }
}

TEST_F(EffectsTest, SizeAppliedAfterScaleWins) {
  auto text = Built(u"ab");
  auto scale = std::make_shared<JEX_TextFxScale>();
  scale->settings = {6, 1, 0, 0};
  // Equal start and end values make the result independent of progress and timing. A final 3 then
  // means that the size replaced the scale of 2; multiplying them would give 6.
  scale->start = scale->end = 2.0f;
  auto size = std::make_shared<JEX_TextFxSize>();
  size->startSize = size->endSize = 3.0f;
  ASSERT_TRUE(text->SetTextFxScale(scale));
  ASSERT_TRUE(text->SetTextFxSize(size));
  ApplyTextEffects(*text);
  const auto& t = *text->GetCharacterContainerAt(0, 0)->GetTransformation();
  EXPECT_FLOAT_EQ(t.GetScale().x, 3.0f);
  EXPECT_FLOAT_EQ(t.GetScale().z, 3.0f);
  EXPECT_EQ(t.GetPivotMode(), 1);
}

TEST_F(EffectsTest, EffectsOnTransformationsAndColour) {
  auto text = Built(u"ab");
  auto rotate = std::make_shared<JEX_TextFxRotate>();
  rotate->settings = {1, 0, 0};
  rotate->startAngle = 0.0f;
  rotate->endAngle = 90.0f;
  // Order 3 gives both characters the progress itself, so the expected values are plain fractions:
  // 90 x 0.5 = 45 here.
  rotate->order = 3;
  rotate->progress = 50.0f;
  rotate->Apply(*text);
  EXPECT_FLOAT_EQ(text->GetCharacterContainerAt(1, 0)->GetTransformation()->GetRotation().y, 45.0f);

  auto colour = std::make_shared<JEX_TextFxColor>();
  // The packed colours hold alpha in the top byte, blue in the next and red in the lowest.
  colour->startColor = 0xFF0000FFu;  // opaque red
  colour->endColor = 0x00FF0000u;    // transparent blue
  colour->order = 3;
  colour->progress = 100.0f;
  colour->Apply(*text);
  const auto& c = *text->GetCharacterContainerAt(0, 0)->GetColorOrMaterial();
  EXPECT_FLOAT_EQ(c.GetRGB().x, 0.0f);
  EXPECT_FLOAT_EQ(c.GetRGB().z, 1.0f);
  EXPECT_FLOAT_EQ(c.GetAlpha(), 0.0f);

  auto slide = std::make_shared<JEX_TextFxSlide>();
  slide->slide = {10.0f, -4.0f, 2.0f};
  slide->order = 3;
  slide->progress = 50.0f;
  slide->Apply(*text);
  // Half of the slide vector {10, -4, 2} gives x = 5 and y = -2. Rotation, colour and offset are
  // separate properties, so the three effects can share one text.
  EXPECT_FLOAT_EQ(text->GetCharacterContainerAt(0, 0)->GetTransformation()->GetOffset().x, 5.0f);
  EXPECT_FLOAT_EQ(text->GetCharacterContainerAt(0, 0)->GetTransformation()->GetOffset().y, -2.0f);
}

TEST_F(EffectsTest, JitterStaysWithinItsLimitsEveryFrame) {
  auto text = Built(u"abc");
  auto jitter = std::make_shared<JEX_TextFxJitterPos>();
  jitter->settings = {3, 1};
  jitter->maximum = 2.0f;
  // The step is larger than the maximum, so the limit is really put to the test: with progress 50
  // it is 0.5 x 2 = 1.
  jitter->step = 3.0f;
  jitter->order = 3;
  jitter->progress = 50.0f;
  SeedRandom15(5);
  bool moved = false;
  for (int frame = 0; frame < 50; ++frame) {
    jitter->Apply(*text);
    const JEX_Vector3& v = text->GetCharacterContainerAt(1, 0)->GetTransformation()->GetOffset();
    EXPECT_LE(std::fabs(v.x), 1.0f);  // a x maximum
    EXPECT_EQ(v.x, v.y);              // one delta for every selected axis
    EXPECT_EQ(v.z, 0.0f);
    moved = moved || v.x != 0.0f;
  }
  // Without this check a jitter that did nothing would pass the limits above.
  EXPECT_TRUE(moved);
}

TEST_F(EffectsTest, ExplodeDirectionsRepeatWithTheSeed) {
  auto text = Built(u"abc");
  const auto make = [] {
    auto fx = std::make_shared<JEX_TextFxExplode>();
    fx->axes = 6;
    fx->distance = 1.0f;
    fx->coneAngle = 60.0f;
    fx->distancePercent = 100.0f;
    fx->seed = 4;
    fx->order = 3;
    fx->progress = 100.0f;
    return fx;
  };
  auto first = make();
  first->Apply(*text);
  // Taken as a copy, not a reference, because the second effect writes to the same container
  // before the two are compared.
  const JEX_Vector3 a = text->GetCharacterContainerAt(2, 0)->GetTransformation()->GetOffset();
  auto second = make();
  second->Apply(*text);
  const JEX_Vector3 b = text->GetCharacterContainerAt(2, 0)->GetTransformation()->GetOffset();
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_NEAR(a.Length(), 100.0f, 1e-3);  // distance x 100 with no randomness
}

TEST_F(EffectsTest, DivisionsByZeroKeepTheCharactersInPlace) {
  auto text = Built(u"abc");
  // A wave over N + window = 0 characters.
  auto wave = AmountProbe(4, 0, 0, -3.0f);
  // This must run first: it leaves the alphas at 0.3, so a wave that wrote any other amount would
  // be noticed.
  const std::vector<float> before = Amounts(*text, *AmountProbe(3, 0, 0, 1.0f), 30.0f);
  const std::vector<float> after = Amounts(*text, *wave, 50.0f);
  EXPECT_EQ(before, after);

  // Arrange: a wave with frequency 0 and a circle of radius 0 leave the translations; saved arrays shorter than
  // the text are not read past.
  const JEX_Vector3 placed = text->GetCharacterContainerAt(1, 0)->GetTransformation()->GetTranslation();
  auto arrange = std::make_shared<JEX_TextFxArrange>();
  // The saved arrays hold one entry for a text of three characters, and the character checked is
  // at index 1, beyond their end.
  const float one = 1.0f;
  arrange->SetCharPositions(1, &one);
  arrange->SetCharAdvances(1, &one);
  arrange->shape = 1;
  arrange->wavelength = 50.0f;
  arrange->frequency = 0.0f;
  arrange->ArrangeCharacters(*text);
  EXPECT_EQ(text->GetCharacterContainerAt(1, 0)->GetTransformation()->GetTranslation().x, placed.x);
  arrange->shape = 0;
  arrange->radius = 0.0f;
  // The fields are set directly, so the change mark is raised by hand before the second
  // arrangement.
  arrange->changed = 1;
  arrange->ArrangeCharacters(*text);
  EXPECT_EQ(text->GetCharacterContainerAt(1, 0)->GetTransformation()->GetTranslation().x, placed.x);
}

TEST_F(EffectsTest, ArrangeOnACircle) {
  auto text = Built(u"ab");
  auto arrange = std::make_shared<JEX_TextFxArrange>();
  arrange->shape = 0;
  arrange->radius = 20.0f;
  arrange->spacing = 100.0f;
  arrange->measuredWidth = 1;
  arrange->ArrangeCharacters(*text);
  // Width 24 (0 to 12, plus the last advance): the second character a half turn on, at the bottom.
  const JEX_Vector3 first = text->GetCharacterContainerAt(0, 0)->GetTransformation()->GetTranslation();
  const JEX_Vector3 second = text->GetCharacterContainerAt(1, 0)->GetTransformation()->GetTranslation();
  // The second character starts at 12 of 24, which is 180 degrees on. Both have x = 0, and their y
  // of 10 and -10 is half of the radius value of 20.
  EXPECT_NEAR(first.x, 0.0f, 1e-4);
  EXPECT_NEAR(first.y, 10.0f, 1e-4);
  EXPECT_NEAR(second.x, 0.0f, 1e-4);
  EXPECT_NEAR(second.y, -10.0f, 1e-4);
}

}  // namespace
