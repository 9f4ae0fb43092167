// Lights: defaults, the colour part, container links, light numbers, animated fields and visiting.
#include "scene/light.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/scene/visit_recorder.h"

namespace {

// The light kinds behind one interface, with the fields each answers for its property codes.
struct LightCase {
  // Streamed into each expectation, so that a failure inside a loop over the kinds tells which
  // light it came from.
  std::string name;
  std::shared_ptr<JEX_Light> light;
  // The colour part that the light itself hands out, not a copy: what a test changes through the
  // light can be read back here.
  std::shared_ptr<JEX_LightF> part;
  JEX_TokenType type;
  // The number that VisitRecorder notes when this kind of light is visited.
  int slot;
  // Codes answered with one of the light's three-float vectors, and codes answered with one float.
  std::vector<std::pair<int32_t, const float*>> vectors;
  // These fields are checked for presence and size, not for their address: the expected pointers
  // above exist only for the vectors, which the getters return by reference.
  std::vector<int32_t> scalars;
};

// Builds new lights on each call, so a test may change them without affecting the next one. The
// raw field pointers point into the light objects and stay valid because the light pointer in the
// same case owns them; a copied-out pointer must not outlive its case.
std::vector<LightCase> AllLights() {
  auto infinite = std::make_shared<JEX_InfiniteLightF>();
  auto local = std::make_shared<JEX_LocalLightF>();
  auto spot = std::make_shared<JEX_SpotLightF>();
  return {
      {"infinite", infinite, infinite->GetLightF(), JEX_TokenType::INFINITELIGHT_F, 10,
       {{1, &infinite->GetPosition().x}, {2, &infinite->GetDirection().x}}, {}},
      {"local", local, local->GetLightF(), JEX_TokenType::LOCALLIGHT_F, 11, {{1, &local->GetPosition().x}}, {}},
      {"spot", spot, spot->GetLightF(), JEX_TokenType::SPOTLIGHT_F, 12,
       {{1, &spot->GetPosition().x}, {2, &spot->GetDirection().x}}, {16, 17}},
  };
}

// Runs before any setter, so these are the values a light has when nothing else is supplied. The
// part and its colour are asserted rather than expected because the lines after them dereference
// both.
TEST(Light, StartsEnabledBlackAndUnlinked) {
  for (const LightCase& c : AllLights()) {
    EXPECT_EQ(c.light->GetType(), c.type) << c.name;
    EXPECT_TRUE(c.light->IsEnabled()) << c.name;
    EXPECT_FALSE(c.light->AreLinksResolved()) << c.name;
    EXPECT_FALSE(c.light->GetContainerLinkA()) << c.name;
    EXPECT_FALSE(c.light->GetContainerLinkB()) << c.name;
    EXPECT_EQ(c.light->GetContainerIdA(), 0u) << c.name;
    EXPECT_EQ(c.light->GetLightNumber(), 0) << c.name;
    ASSERT_TRUE(c.part) << c.name;
    ASSERT_TRUE(c.part->GetColor()) << c.name;
    EXPECT_EQ(c.part->GetColor()->GetRGB().x, 0.0f) << c.name;
    EXPECT_EQ(c.part->GetColor()->GetAlpha(), 1.0f) << c.name;
  }
  // Falloff and cut-off are read from a spot light of its own, since the shared interface of the
  // cases does not offer these getters.
  JEX_SpotLightF spot;
  EXPECT_EQ(spot.GetFalloff(), 70.0f);
  EXPECT_EQ(spot.GetCutOff(), 180.0f);
}

// Follows the colour through two owners: first the colour the part starts with, then a shared one
// put in its place.
TEST(Light, ColourGoesToTheLightPart) {
  for (const LightCase& c : AllLights()) {
    c.light->SetColor({0.5f, 0.25f, 1.0f});
    EXPECT_EQ(c.part->GetColor()->GetRGB().y, 0.25f) << c.name;

    // Linking replaces the colour object itself, so the part must afterwards return this very
    // pointer and not a colour with equal values.
    auto shared = MakeSharedColorF();
    EXPECT_TRUE(c.light->SetColorLink(shared)) << c.name;
    EXPECT_EQ(c.part->GetColor(), shared) << c.name;
    // After the link, SetColor writes into the shared colour. Whoever else holds that colour sees
    // the change as well.
    c.light->SetColor({0.1f, 0.2f, 0.3f});
    EXPECT_EQ(shared->GetRGB().z, 0.3f) << c.name;

    // An empty colour would leave the render pass nothing to read: refused, the colour kept.
    EXPECT_FALSE(c.light->SetColorLink(nullptr)) << c.name;
    EXPECT_EQ(c.part->GetColor(), shared) << c.name;
  }
}

// Animation writes through these addresses, so they must lead to the storage the getters read. A
// null change mark is part of the contract checked here: a write to these fields has no mark to
// set.
TEST(Light, PropertiesAddressTheLightsOwnFieldsWithoutChangeMark) {
  for (LightCase& c : AllLights()) {
    for (const auto& [code, field] : c.vectors) {
      const JEX_PropertyAddress address = c.light->GetPropertyAddress(code);
      // Asking for three floats and comparing with the address of x proves that the whole vector
      // is meant and that it is the light's own.
      EXPECT_EQ(address.Field<float>(3), field) << c.name << " code " << code;
      EXPECT_EQ(address.ChangeMark(), nullptr) << c.name << " code " << code;
    }
    for (const int32_t code : c.scalars) {
      const JEX_PropertyAddress address = c.light->GetPropertyAddress(code);
      EXPECT_NE(address.Field<float>(1), nullptr) << c.name << " code " << code;
      EXPECT_EQ(address.Components(), 1u) << c.name << " code " << code;
      EXPECT_EQ(address.ChangeMark(), nullptr) << c.name << " code " << code;
    }

    // Code 18 is the enabled state, held as one byte rather than a float. Storing 0 through the
    // address must switch the light off without any setter being called.
    const JEX_PropertyAddress enabled = c.light->GetPropertyAddress(18);
    ASSERT_NE(enabled.Field<uint8_t>(1), nullptr) << c.name;
    EXPECT_EQ(enabled.ChangeMark(), nullptr) << c.name;
    *enabled.Field<uint8_t>(1) = 0;
    EXPECT_FALSE(c.light->IsEnabled()) << c.name;

    // Code 5 is passed to the colour part, whose colour does not answer it.
    EXPECT_FALSE(c.light->GetPropertyAddress(5).HasField()) << c.name;
    EXPECT_FALSE(c.part->GetPropertyAddress(5).HasField()) << c.name;
    // Codes that belong to no light. Code 12, for one, is answered by a material with its diffuse
    // colour but must stay unanswered here.
    for (const int32_t code : {0, 3, 6, 12, 33}) {
      EXPECT_FALSE(c.light->GetPropertyAddress(code).HasField()) << c.name << " code " << code;
    }
  }

  // Two different values are written, 2 through code 16 and 30 through code 17, so swapped codes
  // would show up as swapped getters.
  JEX_SpotLightF spot;
  *spot.GetPropertyAddress(16).Field<float>(1) = 2.0f;
  *spot.GetPropertyAddress(17).Field<float>(1) = 30.0f;
  EXPECT_EQ(spot.GetFalloff(), 2.0f);
  EXPECT_EQ(spot.GetCutOff(), 30.0f);
  // A kind must not answer for fields it lacks: the local light has no direction and neither of
  // the other two kinds has a falloff or cut-off. The temporaries live until the end of the
  // statement, long enough for HasField.
  EXPECT_FALSE(JEX_LocalLightF().GetPropertyAddress(2).HasField());
  EXPECT_FALSE(JEX_LocalLightF().GetPropertyAddress(16).HasField());
  EXPECT_FALSE(JEX_InfiniteLightF().GetPropertyAddress(17).HasField());
}

TEST(Light, SettersKeepEachVectorApart) {
  JEX_InfiniteLightF infinite;
  infinite.SetPosition({1, 2, 3});
  infinite.SetDirection({4, 5, 6});
  EXPECT_EQ(infinite.GetPosition().z, 3.0f);
  EXPECT_EQ(infinite.GetDirection().x, 4.0f);

  // Direction is set before position here, the reverse of the infinite light above, so a setter
  // that wrote into the other vector is caught whichever one comes last.
  JEX_SpotLightF spot;
  spot.SetDirection({0, -1, 0});
  spot.SetPosition({7, 8, 9});
  spot.SetFalloff(4.0f);
  spot.SetCutOff(45.0f);
  EXPECT_EQ(spot.GetDirection().y, -1.0f);
  EXPECT_EQ(spot.GetPosition().x, 7.0f);
  EXPECT_EQ(spot.GetFalloff(), 4.0f);
  EXPECT_EQ(spot.GetCutOff(), 45.0f);

  spot.SetLightNumber(3);
  // The two container ids get neighbouring but different values, so a setter that stored into the
  // wrong one would fail.
  spot.SetContainerIdA(11);
  spot.SetContainerIdB(12);
  spot.SetLinksResolved(true);
  EXPECT_EQ(spot.GetLightNumber(), 3);
  EXPECT_EQ(spot.GetContainerIdA(), 11u);
  EXPECT_EQ(spot.GetContainerIdB(), 12u);
  EXPECT_TRUE(spot.AreLinksResolved());
}

TEST(Light, EachKindHasItsVisitAndTheColourPartNone) {
  for (const LightCase& c : AllLights()) {
    // A new recorder for each light keeps the slots of the earlier kinds out of the comparison,
    // which demands exactly one visit.
    pomly_test::VisitRecorder recorder;
    c.light->Accept(recorder);
    EXPECT_EQ(recorder.slots, std::vector<int>{c.slot}) << c.name;
    EXPECT_TRUE(pomly_test::SlotsVisited(*c.part).empty()) << c.name;
  }
  // A part made on its own, without a light around it, gives the same result: it has a type but no
  // visit operation.
  auto part = std::make_shared<JEX_LightF>();
  EXPECT_EQ(part->GetType(), JEX_TokenType::LIGHT);
  EXPECT_TRUE(pomly_test::SlotsVisited(*part).empty());
}

}  // namespace
