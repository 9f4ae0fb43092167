// The same pictures drawn through the OpenGL and the Direct3D back-end, where both are meant to agree.
#include "scene/texture.h"
#include "tests/d3d/both_picture.h"

namespace {

class BothBackEnds : public ::testing::TestWithParam<BackEnd> {
 protected:
  void SetUp() override {
    m_picture = std::make_unique<Picture>(GetParam());
    JEX_RenderWindow& window = m_picture->AddWindow(Picture::kSize, Picture::kSize);
    window.clearRed = 0.0f, window.clearGreen = 0.0f, window.clearBlue = 1.0f;
    ASSERT_EQ(m_picture->Begin(), 1);
    m_picture->Graphics().SetLighting(0);
    m_picture->Graphics().SetTexturing(0);
  }

  std::unique_ptr<Picture> m_picture;
};

constexpr uint32_t kRed = 0xFF0000FFu;  // R, G, B, A

TEST_P(BothBackEnds, BackgroundFillsTheWindowAndAQuadCoversItsPart) {
  // The left half of the window in red vertex colours; the right half keeps the background.
  m_picture->Draw(MakeQuad(-1, -1, 0, 1, kRed, true));
  ASSERT_EQ(m_picture->Present(), 1);
  EXPECT_TRUE(Near(m_picture->At(10, 32), Rgb{255, 0, 0}));
  EXPECT_TRUE(Near(m_picture->At(54, 32), Rgb{0, 0, 255}));
  // Top and bottom are where the quad's y says: the picture is not upside down.
  m_picture->Begin();
  m_picture->Graphics().SetLighting(0);
  m_picture->Graphics().SetTexturing(0);
  m_picture->Draw(MakeQuad(-1, 0, 1, 1, kRed, true));
  ASSERT_EQ(m_picture->Present(), 1);
  EXPECT_TRUE(Near(m_picture->At(32, 10), Rgb{255, 0, 0}));
  EXPECT_TRUE(Near(m_picture->At(32, 54), Rgb{0, 0, 255}));
}

TEST_P(BothBackEnds, VertexAlphaBlendsOverTheBackground) {
  JEX_IGraphics& g = m_picture->Graphics();
  g.SetBlend(1);
  g.SetBlendFunc(kRsSrcAlpha, kRsOneMinusSrcAlpha);
  g.SetAlphaTest(0);
  m_picture->Draw(MakeQuad(-1, -1, 1, 1, kRed, true), 0.5f);
  ASSERT_EQ(m_picture->Present(), 1);
  EXPECT_TRUE(Near(m_picture->At(32, 32), Rgb{127, 0, 128}, 4));
}

TEST_P(BothBackEnds, ModulatedTextureShowsItsTexels) {
  JEX_IGraphics& g = m_picture->Graphics();
  // 2 x 2 B, G, R, A texels: red, green / blue, white (first row at v = 0).
  auto image = MakeImage(kImageBGRA8888, 2, 2,
                         {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255});
  ASSERT_EQ(g.CreateTexture(image), 1);
  auto texture = std::make_shared<JEX_TextureF>();
  texture->SetOverrideImage(image);
  texture->SetFilterMode(kTextureFilterNearest);
  texture->SetEnvironmentMode(2);
  g.BindNodeTexture(image);
  g.SetTextureStage(texture);
  m_picture->Draw(MakeQuad(-1, -1, 1, 1, 0xFFFFFFFFu, true));
  ASSERT_EQ(m_picture->Present(), 1);
  // v = 0 is the bottom of the quad, which is the bottom of the window.
  EXPECT_TRUE(Near(m_picture->At(16, 48), Rgb{255, 0, 0}));
  EXPECT_TRUE(Near(m_picture->At(48, 48), Rgb{0, 255, 0}));
  EXPECT_TRUE(Near(m_picture->At(16, 16), Rgb{0, 0, 255}));
  EXPECT_TRUE(Near(m_picture->At(48, 16), Rgb{255, 255, 255}));
}

TEST_P(BothBackEnds, ScissorKeepsDrawingInsideItsRectangle) {
  JEX_IGraphics& g = m_picture->Graphics();
  // From the bottom-left: the lower-left quarter only.
  g.SetScissor(0, 0, 32, 32);
  g.SetScissorTest(1);
  m_picture->Draw(MakeQuad(-1, -1, 1, 1, kRed, true));
  g.SetScissorTest(0);
  ASSERT_EQ(m_picture->Present(), 1);
  EXPECT_TRUE(Near(m_picture->At(10, 54), Rgb{255, 0, 0}));
  EXPECT_TRUE(Near(m_picture->At(54, 54), Rgb{0, 0, 255}));
  EXPECT_TRUE(Near(m_picture->At(10, 10), Rgb{0, 0, 255}));
}

INSTANTIATE_TEST_SUITE_P(Pictures, BothBackEnds, ::testing::Values(BackEnd::OpenGL, BackEnd::Direct3D),
                         [](const auto& info) { return info.param == BackEnd::OpenGL ? "OpenGL" : "Direct3D"; });

}  // namespace
