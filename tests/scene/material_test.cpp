// Materials: defaults, the colour operations passed to the diffuse colour, animated fields and visiting.
#include "scene/material.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/scene/visit_recorder.h"

namespace {

// Compares exactly, without a tolerance. That works because the tests expect the same float values
// that were stored, with no arithmetic in between. Using EXPECT rather than ASSERT reports all
// wrong components at once.
void ExpectVector(const JEX_Vector3& v, float x, float y, float z) {
  EXPECT_EQ(v.x, x);
  EXPECT_EQ(v.y, y);
  EXPECT_EQ(v.z, z);
}

// Black specular and emissive terms add nothing to the shading, while the diffuse colour is opaque
// white. With alpha 1 the material must not count as translucent.
TEST(Material, StartsWithWhiteDiffuseAndDimAmbient) {
  JEX_MaterialF material;
  EXPECT_EQ(material.GetType(), JEX_TokenType::MATERIAL_F);
  ExpectVector(material.GetAmbient(), 0.1f, 0.1f, 0.1f);
  ExpectVector(material.GetSpecular(), 0, 0, 0);
  ExpectVector(material.GetEmissive(), 0, 0, 0);
  EXPECT_EQ(material.GetShininess(), 1.0f);
  ExpectVector(material.GetRGB(), 1, 1, 1);
  EXPECT_EQ(material.GetAlpha(), 1.0f);
  ASSERT_TRUE(material.GetDiffuseColor());
  EXPECT_FALSE(material.IsTranslucent());
}

// A container holds colours and materials as JEX_Color and must get the same answers from both.
TEST(Material, ColourOperationsReachTheDiffuseColour) {
  auto material = std::make_shared<JEX_MaterialF>();
  // Calls through the base reference test the virtual dispatch: the colour operations have to be
  // forwarded to the diffuse colour and not end in some state of the material's own.
  JEX_Color& asColour = *material;
  asColour.SetRGB({0.2f, 0.4f, 0.6f});
  asColour.SetAlpha(0.5f);
  ExpectVector(material->GetDiffuseColor()->GetRGB(), 0.2f, 0.4f, 0.6f);
  EXPECT_EQ(material->GetDiffuseColor()->GetAlpha(), 0.5f);
  // The alpha of 0.5 set above is below 1, which is what makes the answer change from the default.
  EXPECT_TRUE(asColour.IsTranslucent());
  // Equal addresses show that the material returns the diffuse colour's own vector, so there is no
  // second copy that could go stale.
  EXPECT_EQ(&asColour.GetRGB(), &material->GetDiffuseColor()->GetRGB());

  // Nine different numbers over three vectors reveal a setter that stores into a neighbouring
  // term.
  material->SetAmbient({1, 2, 3});
  material->SetSpecular({4, 5, 6});
  material->SetEmissive({7, 8, 9});
  material->SetShininess(0.25f);
  ExpectVector(material->GetAmbient(), 1, 2, 3);
  ExpectVector(material->GetSpecular(), 4, 5, 6);
  ExpectVector(material->GetEmissive(), 7, 8, 9);
  EXPECT_EQ(material->GetShininess(), 0.25f);
}

// Codes 13 to 15 lead to the material's own terms, while 12 and 6 lead into its diffuse colour.
TEST(Material, PropertiesAreTheTermsAndTheDiffuseColoursWithoutChangeMark) {
  JEX_MaterialF material;
  const struct {
    int32_t code;
    const float* field;
    uint32_t components;
  } cases[] = {
      {13, &material.GetAmbient().x, 3},
      {14, &material.GetSpecular().x, 3},
      {15, &material.GetEmissive().x, 3},
      {12, &material.GetDiffuseColor()->GetRGB().x, 3},
  };
  for (const auto& c : cases) {
    const JEX_PropertyAddress address = material.GetPropertyAddress(c.code);
    EXPECT_EQ(address.Field<float>(c.components), c.field) << c.code;
    EXPECT_EQ(address.Components(), c.components) << c.code;
    EXPECT_EQ(address.ChangeMark(), nullptr) << c.code;
  }
  // The getters offer no address for alpha, so the field is proved by writing 0.75 through it and
  // reading that back.
  const JEX_PropertyAddress alpha = material.GetPropertyAddress(6);
  ASSERT_NE(alpha.Field<float>(1), nullptr);
  *alpha.Field<float>(1) = 0.75f;
  EXPECT_EQ(material.GetAlpha(), 0.75f);
  EXPECT_EQ(alpha.ChangeMark(), nullptr);

  // Codes 16 and 18 are answered by lights. A material must leave them without a field.
  for (const int32_t code : {0, 1, 5, 16, 18}) EXPECT_FALSE(material.GetPropertyAddress(code).HasField()) << code;
}

// The material is held by a shared pointer because a visit hands the visitor an owning pointer to
// the object.
TEST(Material, AcceptCallsVisitMaterial) {
  auto material = std::make_shared<JEX_MaterialF>();
  pomly_test::VisitRecorder recorder;
  material->Accept(recorder);
  EXPECT_EQ(recorder.slots, std::vector<int>{8});
  EXPECT_EQ(recorder.objects[0], material.get());
}

}  // namespace
