// Outline loops, video-effect containers, the overlays and linear mapping of the Direct3D back-end: the first two
// against the OpenGL back-end's picture, the others against the Direct3D back-end's own.
#include <memory>

#include "core/math_matrix.h"
#include "render/api/viewport.h"
#include "scene/clip_dve_container.h"
#include "scene/texture.h"
#include "tests/d3d/both_picture.h"

namespace {

// Runs each test once per back-end against the same expected colours, so the two pictures agree
// through the constants and are not compared with each other. SetUp has already begun the first
// frame: a test draws, presents and then probes pixels, and needs its own Begin for a second
// frame.
class SameOnBoth : public ::testing::TestWithParam<BackEnd> {
 protected:
  void SetUp() override {
    m_picture = std::make_unique<Picture>(GetParam());
    m_picture->AddWindow(Picture::kSize, Picture::kSize);
    // A fatal failure in SetUp makes the test framework skip the test body, so no test draws into
    // a window that did not begin.
    ASSERT_EQ(m_picture->Begin(), 1);
  }
  JEX_IGraphics& G() { return m_picture->Graphics(); }
  ::testing::AssertionResult Is(int x, int y, Rgb colour, int tolerance = 3) const {
    return Near(m_picture->At(x, y), colour, tolerance);
  }

  std::unique_ptr<Picture> m_picture;
};

TEST_P(SameOnBoth, OutlineLoopsOfFlatMeshes) {
  auto quad = MakeQuad(-0.5f, -0.5f, 0.5f, 0.5f);
  // One loop through the pixel centres of columns and rows 8 and 55.
  const float lo = -1 + 17.0f / 64, hi = 1 - 17.0f / 64;
  // The loop has points of its own, apart from the filled mesh, which spans -0.5 to 0.5 and so
  // covers pixels 16 to 47. The loop therefore lies clear of the fill.
  quad->SetRawPositions(std::shared_ptr<float[]>(new float[12]{lo, lo, 0, hi, lo, 0, hi, hi, 0, lo, hi, 0}), 4, 3);
  // Here the low byte is red, since the array is read as bytes in memory; MakeQuad's colour
  // argument has red in the high byte.
  const uint32_t green = 0xFF00FF00u;  // R 0, G 255, B 0, A 255 as bytes
  quad->SetRawColors(std::shared_ptr<uint32_t[]>(new uint32_t[4]{green, green, green, green}), 4);
  // The array holds one point count per loop: a single loop of 4 points.
  quad->SetWordArray(std::shared_ptr<uint32_t[]>(new uint32_t[1]{4}), 1);
  G().SetTexturing(0);
  G().SetUnlitColor(1, 0, 0, 1);
  m_picture->Draw(quad);
  ASSERT_EQ(m_picture->Present(), 1);
  EXPECT_TRUE(Is(32, 32, {255, 0, 0})) << "the filled mesh";
  // Column 8 is the closing segment, from the fourth point back to the first, so an open strip
  // would leave it black. The tolerance of 60 still tells the green line from the red fill and the
  // black background.
  EXPECT_TRUE(Is(8, 32, {0, 255, 0}, 60)) << "left edge of the loop";
  EXPECT_TRUE(Is(32, 55, {0, 255, 0}, 60)) << "bottom edge of the loop";
  EXPECT_TRUE(Is(55, 8, {0, 255, 0}, 60)) << "the closing corner";
  EXPECT_TRUE(Is(2, 2, {0, 0, 0}));

  // Loops longer than their vertices are not drawn.
  auto broken = MakeQuad(-0.5f, -0.5f, 0.5f, 0.5f);
  broken->SetRawPositions(std::shared_ptr<float[]>(new float[12]{lo, lo, 0, hi, lo, 0, hi, hi, 0, lo, hi, 0}), 4, 3);
  // A count of 5 with only 4 points would read past the end of the positions, so the whole loop is
  // dropped rather than shortened.
  broken->SetWordArray(std::shared_ptr<uint32_t[]>(new uint32_t[1]{5}), 1);
  // A new frame clears the loop drawn before; otherwise its green would still be at column 8.
  ASSERT_EQ(m_picture->Begin(), 1);
  m_picture->Draw(broken);
  ASSERT_EQ(m_picture->Present(), 1);
  EXPECT_TRUE(Is(8, 32, {0, 0, 0}));
}

TEST_P(SameOnBoth, VideoEffectContainerIsCroppedAndNeedsItsVideo) {
  auto image = MakeImage(kImageBGRA8888, 2, 2, Repeat({0, 255, 0, 255}, 4));
  ASSERT_EQ(G().CreateTexture(image), 1);
  auto texture = std::make_shared<JEX_TextureF>();
  texture->SetImage(image);
  auto container = std::make_shared<JEX_DVEContainer>();
  container->SetTexture(texture);
  container->SetPosition(0, 0);
  container->SetSize(1, 1);
  // The crop takes away the left half and the bottom quarter. In the 64 x 36 viewport that leaves
  // columns 32 to 63 and rows 0 to 26, so (48, 10) is inside, while (16, 10) and (48, 32) are each
  // cut by one side.
  container->SetCrop(0.5f, 0, 0, 0.25f);
  container->SetAlpha(1.0f);
  JEX_Viewport viewport;
  viewport.width = 64;
  viewport.height = 36;  // 16:9: no cover scaling
  JEX_RenderWindow& window = m_picture->First();
  // The camera limits drawing to the viewport, which ends at row 35; that is why row 50 has to
  // stay black.
  ASSERT_EQ(G().BeginCamera(&window, &viewport, nullptr), 1);
  EXPECT_EQ(G().DrawDVEContainer(container, &viewport), 1);
  ASSERT_EQ(m_picture->Present(), 1);
  EXPECT_TRUE(Is(48, 10, {0, 255, 0})) << "right half";
  EXPECT_TRUE(Is(16, 10, {0, 0, 0})) << "the cropped left half";
  EXPECT_TRUE(Is(48, 32, {0, 0, 0})) << "the cropped bottom quarter";
  EXPECT_TRUE(Is(48, 50, {0, 0, 0})) << "below the viewport";

  auto video = MakeImage(kImageBGR888, 4, 4, {});
  // The input index makes this a video image: it has no pixels of its own, and its picture is
  // found through the viewport's source name in slot 3. Until a frameImage service can answer for
  // that name, the container is not drawn and the call returns 0.
  video->SetInputIndex(3);
  texture->SetImage(video);
  viewport.videoSources[3] = "camera";
  EXPECT_EQ(G().DrawDVEContainer(container, &viewport), 0) << "no media item for the slot";
  // The function holds the image by reference, so it serves only draws made within this test body.
  auto frameImage = [&](const std::string& name) { return name == "camera" ? image : nullptr; };
  if (GetParam() == BackEnd::OpenGL) {
    JEX_GraphicsOGL::Services services;
    services.frameImage = frameImage;
    // The cast relies on the test parameter: Picture made this back-end from the same value, so
    // the object has this type.
    static_cast<JEX_GraphicsOGL&>(G()).SetServices(services);
  } else {
    JEX_GraphicsD3D::Services services;
    services.frameImage = frameImage;
    m_picture->D3D()->SetServices(services);
  }
  // This draw comes after Present, so only its answer is checked and not a picture.
  EXPECT_EQ(G().DrawDVEContainer(container, &viewport), 1);
}

// Without the name function the tests would be numbered 0 and 1; with it, a failure names its
// back-end.
INSTANTIATE_TEST_SUITE_P(, SameOnBoth, ::testing::Values(BackEnd::OpenGL, BackEnd::Direct3D),
                         [](const ::testing::TestParamInfo<BackEnd>& info) {
                           return info.param == BackEnd::OpenGL ? std::string("OpenGL") : std::string("Direct3D");
                         });

// Checks the Direct3D back-end alone, for drawing whose expected picture is its own. As above,
// SetUp begins the first frame and a further frame needs another Begin.
class D3DOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    m_picture = std::make_unique<Picture>(BackEnd::Direct3D);
    m_picture->AddWindow(Picture::kSize, Picture::kSize);
    ASSERT_EQ(m_picture->Begin(), 1);
  }
  JEX_IGraphics& G() { return m_picture->Graphics(); }
  ::testing::AssertionResult Is(int x, int y, Rgb colour, int tolerance = 3) const {
    return Near(m_picture->At(x, y), colour, tolerance);
  }

  std::unique_ptr<Picture> m_picture;
};

TEST_F(D3DOverlay, StatisticsBarAtTheTopOfTheWindowInItsOwnColours) {
  // Each timing is a share of the strip: 0.25 x 54 = 13.5 pixels. The three add up to 0.75, so the
  // last quarter remains for green.
  EXPECT_EQ(G().DrawStatsOverlay(Picture::kSize, Picture::kSize, 0.25f, 0.25f, 0.25f), 1);
  ASSERT_EQ(m_picture->Present(), 1);
  const int row = 64 - 8;  // rows 54..58 from the top
  // 54 pixels of strip: 13.5 each for the three timings, the rest green.
  EXPECT_TRUE(Is(10, row, {255, 0, 255})) << "first timing";
  EXPECT_TRUE(Is(25, row, {0, 0, 255})) << "second timing";
  EXPECT_TRUE(Is(38, row, {128, 128, 0})) << "third timing";
  EXPECT_TRUE(Is(52, row, {0, 255, 0})) << "within budget";
  EXPECT_TRUE(Is(32, 32, {0, 0, 0}));
  EXPECT_TRUE(Is(32, 51, {0, 0, 0})) << "above the strip";

  ASSERT_EQ(m_picture->Begin(), 1);
  // 0.5 + 0.5 + 0.1 = 1.1 is more than the whole strip, so the separate colours give way to one
  // red bar across it.
  EXPECT_EQ(G().DrawStatsOverlay(Picture::kSize, Picture::kSize, 0.5f, 0.5f, 0.1f), 1);
  ASSERT_EQ(m_picture->Present(), 1);
  EXPECT_TRUE(Is(10, row, {255, 0, 0})) << "over budget: one red bar";
  EXPECT_TRUE(Is(52, row, {255, 0, 0}));
}

TEST_F(D3DOverlay, CameraOverlayOutlinesTheViewport) {
  JEX_Viewport viewport;
  // The viewport covers pixels 8 to 55 both ways, which leaves a black margin to show that the
  // outline stays inside it.
  viewport.x = 8, viewport.y = 8, viewport.width = 48, viewport.height = 48;
  viewport.borderColour[0] = 1, viewport.borderColour[1] = 1, viewport.borderColour[2] = 0,
  viewport.borderColour[3] = 0;  // alpha first: red
  ASSERT_EQ(G().BeginCamera(&m_picture->First(), &viewport, nullptr), 1);
  EXPECT_EQ(G().DrawCameraOverlay(&viewport), 1);
  ASSERT_EQ(m_picture->Present(), 1);
  // Answers whether at least one pixel of the rectangle, borders included, is clearly red. The
  // edges are searched over three pixels because the exact pixel a line lights depends on
  // rasterisation.
  auto redIn = [&](int x0, int x1, int y0, int y1) {
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const Rgb got = m_picture->At(x, y);
        if (got.r > 200 && got.g < 50) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(redIn(8, 10, 32, 32)) << "left edge, one pixel in";
  EXPECT_TRUE(redIn(53, 55, 32, 32)) << "right edge";
  EXPECT_TRUE(redIn(32, 32, 8, 10)) << "top edge";
  EXPECT_TRUE(redIn(32, 32, 53, 55)) << "bottom edge";
  // No red across the middle row shows that the overlay is an outline and not a filled rectangle.
  EXPECT_FALSE(redIn(12, 50, 32, 32)) << "inside";
  EXPECT_TRUE(Is(4, 32, {0, 0, 0}));
}

// OpenGL generates its linear coordinates from planes of its own scale; Direct3D takes the positions as they are.
TEST_F(D3DOverlay, LinearMappingTakesTheCoordinatesFromThePositions) {
  // Left texel red, right texel blue; the texture matrix maps x from -1..1 onto u from 0..1.
  auto image = MakeImage(kImageBGRA8888, 2, 1, {0, 0, 255, 255, 255, 0, 0, 255});
  ASSERT_EQ(G().CreateTexture(image), 1);
  auto texture = std::make_shared<JEX_TextureF>();
  texture->SetImage(image);
  // Nearest filtering keeps the two texels from blending, so each probe is plainly red or blue.
  texture->SetFilterMode(kTextureFilterNearest);
  texture->SetEnvironmentMode(1);
  texture->SetMappingMode(kTextureMappingLinear);
  JEX_Matrix4 half = JEX_Matrix4::Identity();
  // Elements 12 and 13 are the translation, so u = 0.5x + 0.5: x = -1 gives 0, x = 0 gives 0.5 and
  // x = 1 gives 1.
  half.m[0] = 0.5f, half.m[5] = 0.5f, half.m[12] = 0.5f, half.m[13] = 0.5f;
  G().SetLighting(0);
  G().BindNodeTexture(image);
  G().SetTextureStage(texture);
  G().LoadTextureMatrix(&half, 0);
  // The quad covers the left half; its own coordinates would spread both texels over it.
  m_picture->Draw(MakeQuad(-1, -1, 0, 1));
  ASSERT_EQ(m_picture->Present(), 1);
  EXPECT_TRUE(Is(4, 32, {255, 0, 0}));
  // The centre of column 28 is x = 28.5 / 32 - 1, about -0.11, so u is about 0.45 and falls in the
  // red texel. The quad's own coordinates would give about 0.89 there, which is blue.
  EXPECT_TRUE(Is(28, 32, {255, 0, 0})) << "only the left texel under the left half";
}

}  // namespace
