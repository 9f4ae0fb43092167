// Pictures of both back-ends where lighting makes them agree, and where they differ by design, each back-end
// against its own expected colours: the blend environment mode and the debug text.
#include "scene/material.h"
#include "scene/texture.h"
#include "tests/d3d/both_picture.h"

namespace {

class Backs : public ::testing::TestWithParam<BackEnd> {
 protected:
  void SetUp() override {
    m_picture = std::make_unique<Picture>(GetParam());
    m_picture->AddWindow(Picture::kSize, Picture::kSize);
    ASSERT_EQ(m_picture->Begin(), 1);
  }
  JEX_IGraphics& G() { return m_picture->Graphics(); }
  bool Direct3D() const { return GetParam() == BackEnd::Direct3D; }
  ::testing::AssertionResult Is(int x, int y, Rgb colour, int tolerance = 3) const {
    return Near(m_picture->At(x, y), colour, tolerance);
  }

  std::unique_ptr<Picture> m_picture;
};

TEST_P(Backs, DirectionalLightOnAMaterialAgrees) {
  struct Case {
    std::array<float, 4> towardsLight;
    int red;
  };
  // Head-on: the whole diffuse colour; 60 degrees off the normal: half of it.
  for (const Case& c : {Case{{0, 0, 1, 0}, 255}, Case{{0, 0.8660254f, 0.5f, 0}, 128}}) {
    SCOPED_TRACE(c.red);
    ASSERT_EQ(m_picture->Begin(), 1);
    auto material = std::make_shared<JEX_MaterialF>();
    material->SetRGB({1, 0, 0});
    material->SetAlpha(1);
    material->SetAmbient({0, 0, 0});
    material->SetEmissive({0, 0, 0});
    material->SetSpecular({0, 0, 0});
    G().SetTexturing(0);
    G().SetMaterial(material, 1.0f);
    JEX_LightParams light;
    light.kind = 1;
    light.direction = c.towardsLight;
    G().DisableAllLights();
    G().SetLighting(1);
    G().EnableLight(0, 1);
    G().SetLight(0, light);
    m_picture->Draw(MakeQuad(-1, -1, 1, 1));
    ASSERT_EQ(m_picture->Present(), 1);
    EXPECT_TRUE(Is(32, 32, {c.red, 0, 0}, 4));
  }
}

TEST_P(Backs, BlendEnvironmentModeDiffersByDesign) {
  // A grey texel of a quarter under a half-grey vertex colour.
  auto image = MakeImage(kImageBGRA8888, 1, 1, {64, 64, 64, 255});
  ASSERT_EQ(G().CreateTexture(image), 1);
  auto texture = std::make_shared<JEX_TextureF>();
  texture->SetOverrideImage(image);
  texture->SetFilterMode(kTextureFilterNearest);
  texture->SetEnvironmentMode(0);
  G().SetLighting(0);
  G().BindNodeTexture(image);
  G().SetTextureStage(texture);
  m_picture->Draw(MakeQuad(-1, -1, 1, 1, 0x808080FFu, true));
  ASSERT_EQ(m_picture->Present(), 1);
  // OpenGL blends towards the black environment colour by the texel, D * (1 - T); Direct3D subtracts, D - T.
  const int expected = Direct3D() ? 128 - 64 : 96;
  EXPECT_TRUE(Is(32, 32, {expected, expected, expected}, 4));
}

TEST_P(Backs, OnlyOpenGLDrawsTheDebugText) {
  G().CreateBitmapFont();
  G().AddDebugText("IIII", 8, 20, 0xFFFFFFFFu);
  const int32_t answer = G().DrawDebugText(Picture::kSize, Picture::kSize);
  ASSERT_EQ(m_picture->Present(), 1);
  // 'I' has its stem in pixel 3 of its cell; the line runs from y 20 to 37 from the bottom.
  if (Direct3D()) {
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(Is(8 + 3, 34, {0, 0, 0}));
  } else {
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(Is(8 + 3, 34, {255, 255, 255}));
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, Backs, ::testing::Values(BackEnd::OpenGL, BackEnd::Direct3D),
                         [](const auto& info) { return info.param == BackEnd::OpenGL ? "OpenGL" : "Direct3D"; });

}  // namespace
