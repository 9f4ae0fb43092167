// The one-value functions, the interactivity record and the jitter helpers.
#include "scene/functions.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scene/function_interactive.h"
#include "scene/function_math.h"
#include "tests/scene/visit_recorder.h"

namespace {

struct FunctionCase {
  std::string name;
  std::shared_ptr<JEX_Base> object;
  JEX_TokenType type;
  int slot;
  // The property code the function answers (0: none) and the element type of its value.
  int32_t code;
  JEX_PropertyKind kind;
};

std::vector<FunctionCase> AllFunctions() {
  return {
      {"alpha", std::make_shared<JEX_AlphaFunc>(), JEX_TokenType::ALPHAFUNC, 30, 6, JEX_PropertyKind::Float},
      {"z-sort off", std::make_shared<JEX_ZSortOffFunc>(), JEX_TokenType::ZSORTOFFFUNC, 31, 0,
       JEX_PropertyKind::None},
      {"clipper value", std::make_shared<JEX_ClipperValueFunc>(), JEX_TokenType::CLIPPERVALUEFUNC, 32, 0,
       JEX_PropertyKind::None},
      {"active", std::make_shared<JEX_ActiveFunc>(), JEX_TokenType::ACTIVEFUNC, 33, 18, JEX_PropertyKind::Byte},
      {"mask", std::make_shared<JEX_MaskFunc>(), JEX_TokenType::MASKFUNC, 34, 0, JEX_PropertyKind::None},
      {"char advance", std::make_shared<JEX_CharAdvanceFunc>(), JEX_TokenType::CHARADVANCEFUNC, 35, 0,
       JEX_PropertyKind::None},
      {"mask invert", std::make_shared<JEX_MaskInvertFunc>(), JEX_TokenType::MASKINVERTFUNC, 36, 0,
       JEX_PropertyKind::None},
      {"active camera index", std::make_shared<JEX_ActiveCameraIndexFunc>(), JEX_TokenType::ACTIVE_CAMERA_INDEX_FUNC,
       37, 33, JEX_PropertyKind::Int},
      {"interactive", std::make_shared<JEX_InteractiveFunc>(), JEX_TokenType::INTERACTIVE_FUNCTION, 38, 0,
       JEX_PropertyKind::None},
  };
}

TEST(Functions, TypeVisitAndPropertyOfEachFunction) {
  for (const FunctionCase& c : AllFunctions()) {
    EXPECT_EQ(c.object->GetType(), c.type) << c.name;
    pomly_test::VisitRecorder recorder;
    c.object->Accept(recorder);
    EXPECT_EQ(recorder.slots, std::vector<int>{c.slot}) << c.name;

    for (const int32_t code : {0, 1, 6, 18, 33, 46, 100}) {
      const JEX_PropertyAddress address = c.object->GetPropertyAddress(code);
      // No function raises a change mark: readers take the value afresh every frame.
      EXPECT_EQ(address.ChangeMark(), nullptr) << c.name << " code " << code;
      if (c.code != 0 && code == c.code) {
        EXPECT_EQ(address.Kind(), c.kind) << c.name << " code " << code;
        EXPECT_EQ(address.Components(), 1u) << c.name << " code " << code;
      } else {
        EXPECT_FALSE(address.HasField()) << c.name << " code " << code;
      }
    }
  }
}

TEST(Functions, InitialValues) {
  EXPECT_EQ(JEX_AlphaFunc().GetValue(), 1.0f);
  EXPECT_EQ(JEX_ActiveFunc().GetValue(), 1);
  EXPECT_EQ(JEX_CharAdvanceFunc().GetValue(), 0.0f);
  EXPECT_EQ(JEX_MaskFunc().GetValue(), 0);
  EXPECT_EQ(JEX_MaskFunc().GetMode(), 0);
  EXPECT_EQ(JEX_ClipperValueFunc().GetValue(), 0);
  EXPECT_EQ(JEX_ZSortOffFunc().GetValue(), 0);
  EXPECT_EQ(JEX_MaskInvertFunc().GetValue(), 0);
  EXPECT_EQ(JEX_ActiveCameraIndexFunc().GetValue(), 0);
}

// A float channel bound to an alpha function writes the value the container reads; the mask keeps its mode
// apart from its value; the camera index is kept as given, negative too (the scene bounds it when it picks).
TEST(Functions, ValuesAreWhatWasWritten) {
  JEX_AlphaFunc alpha;
  *alpha.GetPropertyAddress(6).Field<float>(1) = 0.25f;
  EXPECT_EQ(alpha.GetValue(), 0.25f);
  EXPECT_EQ(alpha.GetPropertyAddress(6).Field<uint8_t>(1), nullptr);

  JEX_ActiveFunc active;
  *active.GetPropertyAddress(18).Field<uint8_t>(1) = 0;
  EXPECT_EQ(active.GetValue(), 0);
  EXPECT_EQ(active.GetPropertyAddress(18).Field<float>(1), nullptr);

  JEX_MaskFunc mask;
  mask.SetValue(2);
  mask.SetMode(3);
  EXPECT_EQ(mask.GetValue(), 2);
  EXPECT_EQ(mask.GetMode(), 3);

  JEX_ActiveCameraIndexFunc index;
  index.SetValue(-4);
  EXPECT_EQ(index.GetValue(), -4);
  *index.GetPropertyAddress(33).Field<int32_t>(1) = 15;
  EXPECT_EQ(index.GetValue(), 15);

  JEX_CharAdvanceFunc advance;
  advance.SetValue(-1.5f);
  EXPECT_EQ(advance.GetValue(), -1.5f);
}

TEST(InteractiveFunc, EnabledOnlyWithAScript) {
  JEX_InteractiveFunc func;
  EXPECT_FALSE(func.IsEnabled());
  func.SetName(std::string("button"));
  EXPECT_FALSE(func.UpdateEnabled());
  EXPECT_FALSE(func.IsEnabled());

  func.SetScript("function OnClick(name) end");
  // Setting the script alone decides nothing until the record is updated.
  EXPECT_FALSE(func.IsEnabled());
  EXPECT_TRUE(func.UpdateEnabled());
  EXPECT_TRUE(func.IsEnabled());
  EXPECT_EQ(func.GetName(), "button");
  EXPECT_EQ(func.GetScript(), "function OnClick(name) end");

  func.SetScript("");
  EXPECT_FALSE(func.UpdateEnabled());
  EXPECT_FALSE(func.IsEnabled());
}

// Its text name and its object id are different things.
TEST(InteractiveFunc, NameDoesNotTouchTheObjectId) {
  JEX_InteractiveFunc func;
  func.SetId(42);
  func.SetName(std::string("label"));
  EXPECT_EQ(func.GetId(), 42u);
  func.SetName("abc", 3);
  EXPECT_NE(func.GetId(), 42u);
  EXPECT_EQ(func.GetName(), "label");
}

TEST(FunctionMath, LerpTowardOne) {
  EXPECT_EQ(LerpTowardOne(0.5f, 1.0f), 0.5f);
  EXPECT_EQ(LerpTowardOne(0.5f, 0.0f), 1.0f);
  EXPECT_EQ(LerpTowardOne(0.0f, 0.5f), 0.5f);
  EXPECT_EQ(LerpTowardOne(0.2f, 0.5f), 0.6f);
}

// The whole range of the generator maps onto 0..x, whatever the library's RAND_MAX.
TEST(FunctionMath, RandomScaledStaysWithinZeroToX) {
  std::srand(7);
  float largest = 0.0f;
  for (int i = 0; i < 2000; ++i) {
    const float value = RandomScaled(10.0f);
    ASSERT_GE(value, 0.0f);
    ASSERT_LE(value, 10.0f);
    largest = std::max(largest, value);
  }
  EXPECT_GT(largest, 5.0f);

  std::srand(11);
  const float first = RandomScaled(3.0f);
  std::srand(11);
  EXPECT_EQ(RandomScaled(3.0f), first);
  EXPECT_EQ(RandomScaled(0.0f), 0.0f);
}

}  // namespace
