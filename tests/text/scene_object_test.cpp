// Text objects in the scene model: type codes, drawable flags, visitor slots and animated fields.
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/scene/visit_recorder.h"
#include "text/base_font.h"
#include "text/char_node.h"
#include "text/particle.h"
#include "text/text.h"
#include "text/text_container.h"
#include "text/text_effects.h"

namespace {

using pomly_test::SlotsVisited;
using pomly_test::VisitRecorder;

// These are the numbers under which VisitRecorder notes the visitor's calls. They have to follow
// its numbering, or a correct call would be reported as wrong.
constexpr int kVisitTextContainer = 3;
constexpr int kVisitParticle = 6;
constexpr int kVisitText = 39;
constexpr int kVisitCharNode = 40;
constexpr int kVisitBaseFont = 41;

TEST(TextSceneObjects, VisitedClassesReachTheirOwnSlotWithThemselves) {
  struct Case {
    std::shared_ptr<JEX_Base> object;
    int slot;
  };
  const std::vector<Case> cases = {
      {std::make_shared<JEX_TextContainer>(), kVisitTextContainer},
      {std::make_shared<JEX_Text>(), kVisitText},
      {std::make_shared<JEX_CharNode>(), kVisitCharNode},
      {std::make_shared<JEX_BaseFont>(), kVisitBaseFont},
      {std::make_shared<JEX_Particle>(), kVisitParticle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TypeName(static_cast<int32_t>(c.object->GetType())));
    // A new recorder for each object keeps the calls of one from being counted for the next.
    VisitRecorder recorder;
    c.object->Accept(recorder);
    // The whole list is compared, so exactly one call is allowed. A JEX_Text must arrive at 39
    // alone and not also at 3, the slot of the container class it derives from.
    EXPECT_EQ(recorder.slots, std::vector<int>{c.slot});
    // Guards the index below, which would read past an empty list if Accept had made no call.
    ASSERT_EQ(recorder.objects.size(), 1u);
    // Compares addresses: the visitor must be handed this very object, not a copy or a part of it.
    EXPECT_EQ(recorder.objects[0], c.object.get());
  }
}

TEST(TextSceneObjects, EffectsAndStylesAreNeverVisited) {
  const std::vector<std::shared_ptr<JEX_Base>> objects = {
      std::make_shared<JEX_TextFxAlpha>(),       std::make_shared<JEX_TextFxScale>(),
      std::make_shared<JEX_TextFxRotate>(),      std::make_shared<JEX_TextFxJitterAlpha>(),
      std::make_shared<JEX_TextFxJitterPos>(),   std::make_shared<JEX_TextFxJitterScale>(),
      std::make_shared<JEX_TextFxColor>(),       std::make_shared<JEX_TextFxArrange>(),
      std::make_shared<JEX_TextFxExplode>(),     std::make_shared<JEX_TextFxSlide>(),
      std::make_shared<JEX_TextFxSize>(),        std::make_shared<JEX_TextStyle>(),
  };
  for (const std::shared_ptr<JEX_Base>& object : objects) {
    // Accept makes no call for these objects, so a visitor that needs a text's effects or styles
    // has to fetch them through the getters of the text.
    EXPECT_TRUE(SlotsVisited(*object).empty()) << TypeName(static_cast<int32_t>(object->GetType()));
  }
}

TEST(TextSceneObjects, TypeCodesAndDrawableFlags) {
  struct Case {
    std::shared_ptr<JEX_Base> object;
    // A live text and its base class report different codes, so comparing with the container's
    // code does not find live texts. A style reports NONE and cannot be recognised by its code at
    // all.
    JEX_TokenType type;
  };
  const std::vector<Case> cases = {
      {std::make_shared<JEX_TextContainer>(), JEX_TokenType::JEXTOKEN_TEXTCONTAINER3},
      {std::make_shared<JEX_Text>(), JEX_TokenType::JEXTOKEN_TEXT2},
      {std::make_shared<JEX_CharNode>(), JEX_TokenType::JEXTOKEN_CHARNODE},
      {std::make_shared<JEX_BaseFont>(), JEX_TokenType::BASEFONT},
      {std::make_shared<JEX_TextStyle>(), JEX_TokenType::NONE},
      {std::make_shared<JEX_TextFxAlpha>(), JEX_TokenType::TEXT_EFFECT_ALPHA},
      {std::make_shared<JEX_TextFxScale>(), JEX_TokenType::TEXT_EFFECT_SCALE},
      {std::make_shared<JEX_TextFxRotate>(), JEX_TokenType::TEXT_EFFECT_ROTATE},
      {std::make_shared<JEX_TextFxJitterAlpha>(), JEX_TokenType::TEXT_EFFECT_JITTERALPHA},
      {std::make_shared<JEX_TextFxJitterPos>(), JEX_TokenType::TEXT_EFFECT_JITTERPOS},
      {std::make_shared<JEX_TextFxJitterScale>(), JEX_TokenType::TEXT_EFFECT_JITTERSCALE},
      {std::make_shared<JEX_TextFxColor>(), JEX_TokenType::TEXT_EFFECT_COLOR},
      {std::make_shared<JEX_TextFxArrange>(), JEX_TokenType::TEXT_EFFECT_ARRANGE},
      {std::make_shared<JEX_TextFxExplode>(), JEX_TokenType::TEXT_EFFECT_EXPLODE},
      {std::make_shared<JEX_TextFxSlide>(), JEX_TokenType::TEXT_EFFECT_SLIDE},
      {std::make_shared<JEX_TextFxSize>(), JEX_TokenType::TEXT_EFFECT_SIZE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.object->GetType(), c.type) << TypeName(static_cast<int32_t>(c.type));
    // The cast gives null for an object that is not drawable, and then only its type code is
    // checked.
    if (const auto* drawable = dynamic_cast<const JEX_Drawable*>(c.object.get())) {
      EXPECT_FALSE(drawable->Is2D());
      // Differs from a particle system, whose extra flag is set.
      EXPECT_FALSE(drawable->GetExtraFlag());
    }
  }
}

// One row per property code that a class answers: the field it must reach and the change mark it must raise.
struct AddressCase {
  const char* name;
  int32_t code;
  JEX_PropertyKind kind;
  // Kept as void* because the kinds differ and only the address is compared. It points into the
  // tested object, which must outlive the table.
  const void* field;
  // Null means that animating the value raises no mark; it is an expectation of its own, not a
  // check left out.
  const uint8_t* mark;
};

// Takes the object by its base class, so the lookup runs through the virtual call that an
// animation would also use. A failed assertion leaves only this helper: the rows after it are
// skipped while the calling test goes on.
void ExpectAddresses(JEX_Base& object, const std::vector<AddressCase>& cases) {
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.name);
    const JEX_PropertyAddress address = object.GetPropertyAddress(c.code);
    ASSERT_TRUE(address.HasField());
    EXPECT_EQ(address.Kind(), c.kind);
    EXPECT_EQ(address.Components(), 1u);
    EXPECT_EQ(address.ChangeMark(), c.mark);
    const void* field = nullptr;
    // Field() needs its type at compile time, so the expected kind selects the call.
    switch (c.kind) {
      case JEX_PropertyKind::Float:
        field = address.Field<float>(1);
        break;
      case JEX_PropertyKind::Int:
        field = address.Field<int32_t>(1);
        break;
      case JEX_PropertyKind::Unsigned:
        field = address.Field<uint32_t>(1);
        break;
      // A kind without a case leaves field null, so such a row fails against its real address
      // below instead of passing unnoticed.
      default:
        break;
    }
    EXPECT_EQ(field, c.field);
  }
}

// A code that a class does not answer must give neither a field nor a mark, since a mark alone
// would signal a change that never took place.
void ExpectNoAddress(JEX_Base& object, const std::vector<int32_t>& codes) {
  for (const int32_t code : codes) {
    const JEX_PropertyAddress address = object.GetPropertyAddress(code);
    EXPECT_FALSE(address.HasField()) << code;
    EXPECT_EQ(address.ChangeMark(), nullptr) << code;
  }
}

constexpr JEX_PropertyKind kFloat = JEX_PropertyKind::Float;
constexpr JEX_PropertyKind kInt = JEX_PropertyKind::Int;

// Animating a shadow value or the letter spacing marks the layout, not the glyphs, as changed.
TEST(TextPropertyAddresses, TextLayoutValuesRaiseTheLayoutMark) {
  auto text = std::make_shared<JEX_Text>();
  JEX_TextSettings& s = text->Settings();
  // The layout mark is reached only through an address, so it is taken from code 141 and the other
  // three codes must return the same one.
  const JEX_PropertyAddress address = text->GetPropertyAddress(141);
  // An assertion and not an expectation, because the test writes through this pointer further
  // down.
  ASSERT_NE(address.ChangeMark(), nullptr);
  const uint8_t* mark = address.ChangeMark();
  ExpectAddresses(*text, {
                             {"141 shadow angle", 141, kFloat, &s.shadowAngle, mark},
                             {"142 shadow distance", 142, kFloat, &s.shadowDistance, mark},
                             {"143 shadow depth", 143, kFloat, &s.shadowDepth, mark},
                             {"144 letter spacing", 144, kFloat, &s.letterSpacing, mark},
                         });
  // Both marks are set on a new text, so they are cleared before 1 is written to the address, as
  // an animation would do. Only the layout may then read as changed, which proves which mark the
  // pointer leads to.
  text->SetLayoutChanged(false);
  text->SetTextChanged(false);
  *const_cast<uint8_t*>(mark) = 1;
  EXPECT_TRUE(text->IsLayoutChanged());
  EXPECT_FALSE(text->IsTextChanged());
  // 140 is a particle code, 145 a jitter maximum and 64 the progress of an effect; a text answers
  // none of them.
  ExpectNoAddress(*text, {140, 145, 64});
  // Only the live text has these values: a plain container answers neither end of the range.
  ExpectNoAddress(*std::make_shared<JEX_TextContainer>(), {141, 144});
}

TEST(TextPropertyAddresses, EffectsShareTheCommonCodes) {
  auto alpha = std::make_shared<JEX_TextFxAlpha>();
  // A new effect counts as changed before its progress is ever animated.
  EXPECT_EQ(alpha->progressChanged, 1);
  // Progress is the only value here with a mark. 64 to 66 and 146 to 148 are the common codes,
  // while 67 and 68 belong to this effect.
  ExpectAddresses(*alpha, {
                              {"64 progress", 64, kFloat, &alpha->progress, &alpha->progressChanged},
                              {"65 window", 65, kFloat, &alpha->window, nullptr},
                              {"66 core", 66, kFloat, &alpha->core, nullptr},
                              {"146 timing", 146, kInt, &alpha->timing, nullptr},
                              {"147 order", 147, kInt, &alpha->order, nullptr},
                              {"148 ease", 148, kInt, &alpha->ease, nullptr},
                              {"67 start", 67, kFloat, &alpha->startAlpha, nullptr},
                              {"68 end", 68, kFloat, &alpha->endAlpha, nullptr},
                          });
  ExpectNoAddress(*alpha, {63, 69, 145, 149});

  // The common codes pass through an effect's own table.
  auto size = std::make_shared<JEX_TextFxSize>();
  // 64 must still get through although this class has codes of its own, 102 and 103. A table that
  // did not pass unknown codes on would lose the common ones.
  ExpectAddresses(*size, {
                             {"64 progress", 64, kFloat, &size->progress, &size->progressChanged},
                             {"102 start", 102, kFloat, &size->startSize, nullptr},
                             {"103 end", 103, kFloat, &size->endSize, nullptr},
                         });
  // 67 and 68 mean start and end for the alpha effect but nothing here, so a code has a meaning
  // only together with the class it is sent to.
  ExpectNoAddress(*size, {67, 68});
}

TEST(TextPropertyAddresses, EffectsAnswerTheirOwnCodes) {
  auto scale = std::make_shared<JEX_TextFxScale>();
  ExpectAddresses(*scale, {
                              {"67 start", 67, kFloat, &scale->start, nullptr},
                              {"74 end x", 74, kFloat, &scale->endX, nullptr},
                              {"78 end z", 78, kFloat, &scale->endZ, nullptr},
                          });
  // These codes lie in and just past the range this effect uses; the gaps must stay unanswered and
  // not fall to a neighbouring field.
  ExpectNoAddress(*scale, {69, 72, 79});

  auto jitterPos = std::make_shared<JEX_TextFxJitterPos>();
  // The general maximum has code 145, far from the rest, while the maximum for z is 81.
  ExpectAddresses(*jitterPos, {
                                  {"145 maximum", 145, kFloat, &jitterPos->maximum, nullptr},
                                  {"69 step", 69, kFloat, &jitterPos->step, nullptr},
                                  {"71 step y", 71, kFloat, &jitterPos->stepY, nullptr},
                                  {"81 maximum z", 81, kFloat, &jitterPos->maximumZ, nullptr},
                              });
  ExpectNoAddress(*jitterPos, {67, 68, 73});

  auto jitterScale = std::make_shared<JEX_TextFxJitterScale>();
  // Code 78 is the maximum for z here and the end value for z in the scale effect above, so codes
  // are reused between classes.
  ExpectAddresses(*jitterScale, {
                                    {"69 step", 69, kFloat, &jitterScale->step, nullptr},
                                    {"75 minimum y", 75, kFloat, &jitterScale->minimumY, nullptr},
                                    {"78 maximum z", 78, kFloat, &jitterScale->maximumZ, nullptr},
                                });

  auto color = std::make_shared<JEX_TextFxColor>();
  // A colour is one unsigned value with a single component, so its channels cannot be addressed
  // one by one through these codes.
  ExpectAddresses(*color, {
                              {"67 start colour", 67, JEX_PropertyKind::Unsigned, &color->startColor, nullptr},
                              {"68 end colour", 68, JEX_PropertyKind::Unsigned, &color->endColor, nullptr},
                          });

  auto slide = std::make_shared<JEX_TextFxSlide>();
  // The slide is a vector, yet each axis has its own code and counts as one component, not as part
  // of a group of three.
  ExpectAddresses(*slide, {
                              {"99 x", 99, kFloat, &slide->slide.x, nullptr},
                              {"101 z", 101, kFloat, &slide->slide.z, nullptr},
                          });
}

// The explode directions are made again when a value that shapes them changes.
TEST(TextPropertyAddresses, ExplodeShapeValuesRaiseTheDirectionMark) {
  auto explode = std::make_shared<JEX_TextFxExplode>();
  // This mark stands beside the one for progress, so one effect has two and each code must raise
  // the right one.
  const uint8_t* mark = &explode->directionChanged;
  // Codes 92 to 96 shape the directions and raise the mark. Distance percent, gravity and spin do
  // not, so animating them must not cause the directions to be made again.
  ExpectAddresses(*explode, {
                                {"91 distance percent", 91, kFloat, &explode->distancePercent, nullptr},
                                {"92 cone angle", 92, kFloat, &explode->coneAngle, mark},
                                {"93 turn x", 93, kFloat, &explode->turnX, mark},
                                {"94 turn z", 94, kFloat, &explode->turnZ, mark},
                                {"95 distance", 95, kFloat, &explode->distance, mark},
                                {"96 randomness", 96, kFloat, &explode->randomness, mark},
                                {"97 gravity", 97, kFloat, &explode->gravity, nullptr},
                                {"98 spin", 98, kFloat, &explode->spin, nullptr},
                                {"64 progress", 64, kFloat, &explode->progress, &explode->progressChanged},
                            });
}

TEST(TextPropertyAddresses, ArrangeValuesShareOneMarkAndHaveNoCommonCodes) {
  auto arrange = std::make_shared<JEX_TextFxArrange>();
  // Each value listed here raises this one mark, so a reader of it learns that something changed
  // but not which value.
  const uint8_t* mark = &arrange->changed;
  ExpectAddresses(*arrange, {
                                {"82 start", 82, kFloat, &arrange->start, mark},
                                {"83 spacing", 83, kFloat, &arrange->spacing, mark},
                                {"84 radius", 84, kFloat, &arrange->radius, mark},
                                {"88 phase", 88, kFloat, &arrange->phase, mark},
                                {"90 tilt", 90, kFloat, &arrange->tilt, mark},
                            });
  // 64, 65 and 146 are common codes of the other effects, and this class must not answer them. 81
  // and 91 lie just outside its own range of 82 to 90.
  ExpectNoAddress(*arrange, {64, 65, 81, 91, 146});
}

TEST(TextFxArrange, SavedBlocksAreCopiedAndReplaced) {
  auto arrange = std::make_shared<JEX_TextFxArrange>();
  std::vector<float> positions = {0.0f, 1.5f, 3.0f};
  arrange->SetCharPositions(3, positions.data());
  // Changing the source after the call shows that the values were copied: the stored list must
  // still begin with 0.
  positions[0] = 99.0f;
  EXPECT_EQ(arrange->GetCharPositions(), (std::vector<float>{0.0f, 1.5f, 3.0f}));
  // The count decides how much is read: only the first value, now 99, is taken from an array of
  // three, and the old entries are dropped and not kept behind it.
  arrange->SetCharPositions(1, positions.data());
  EXPECT_EQ(arrange->GetCharPositions(), std::vector<float>{99.0f});
  // A null pointer empties the list whatever the count says; the five values are not read.
  arrange->SetCharPositions(5, nullptr);
  EXPECT_TRUE(arrange->GetCharPositions().empty());

  const float advances[] = {2.0f, 4.0f};
  arrange->SetCharAdvances(2, advances);
  EXPECT_EQ(arrange->GetCharAdvances(), (std::vector<float>{2.0f, 4.0f}));
  // A count of zero empties the list too, even with a valid pointer, so either argument can clear
  // it.
  arrange->SetCharAdvances(0, advances);
  EXPECT_TRUE(arrange->GetCharAdvances().empty());
}

}  // namespace
