// Window-space drawing of the OpenGL back-end: full-viewport images, video-effect containers with crops, the
// debug text with its font cells, the statistics bar and the camera overlay.
#include <fstream>

#include "scene/clip_dve_container.h"
#include "scene/texture.h"
#include "tests/gl/gl_picture.h"
#include "tests/support/temp_dir.h"

namespace {

class GLOverlay : public GLPicture {};

// The arguments come in the byte order of the format, blue first, so Solid(0, 0, 255) is red. Four
// texels fill the 2 x 2 image.
std::shared_ptr<JEX_Image> Solid(uint8_t b, uint8_t g, uint8_t r) {
  return MakeImage(kImageBGRA8888, 2, 2, Repeat({b, g, r, 0xFF}, 4));
}

}  // namespace

TEST_F(GLOverlay, ImageOverTheViewportDividedByItsScale) {
  auto image = Solid(0, 0, 255);
  ASSERT_EQ(m_gl.CreateTexture(image), 1);
  // Scale 2 halves the 64 pixel viewport to a centred quad 32 wide, from 16 to 48: pixel 18 is
  // inside and 12 outside.
  EXPECT_EQ(m_gl.DrawImage2D(image, 2, 2, 0), 1);
  Present();
  ExpectAt(32, 32, {255, 0, 0});
  ExpectAt(18, 18, {255, 0, 0});
  ExpectAt(12, 12, {0, 0, 0}, "outside the half-size quad");
  EXPECT_EQ(m_gl.DrawImage2D(image, 0, 1, 0), 0) << "a zero scale draws nothing";
}

TEST_F(GLOverlay, VideoEffectContainerIsCroppedAndNeedsItsVideo) {
  auto image = Solid(0, 255, 0);
  ASSERT_EQ(m_gl.CreateTexture(image), 1);
  auto texture = std::make_shared<JEX_TextureF>();
  texture->SetImage(image);
  auto container = std::make_shared<JEX_DVEContainer>();
  container->SetTexture(texture);
  container->SetPosition(0, 0);
  container->SetSize(1, 1);
  // With position 0 and size 1 the container fills the 64 x 64 viewport. The first crop value cuts
  // 0.5 * 64 = 32 columns from the left, so column 16 stays black and 48 is drawn.
  container->SetCrop(0.5f, 0, 0, 0);
  JEX_Viewport viewport;
  viewport.width = 64;
  viewport.height = 64;
  EXPECT_EQ(m_gl.DrawDVEContainer(container, &viewport), 1);
  Present();
  ExpectAt(48, 32, {0, 255, 0}, "right half");
  ExpectAt(16, 32, {0, 0, 0}, "the cropped left half");

  // A video image without pixels of its own. Its input index 3 selects videoSources[3], and the
  // name there has to lead to a frame.
  auto video = MakeImage(kImageBGR888, 4, 4, {});
  video->SetInputIndex(3);
  texture->SetImage(video);
  viewport.videoSources[3] = "camera";
  EXPECT_EQ(m_gl.DrawDVEContainer(container, &viewport), 0) << "no media item for the slot";
  JEX_GraphicsOGL::Services services;
  // Resolves the slot's name to the green image, which already has its texture, so the same draw
  // now succeeds.
  services.frameImage = [&](const std::string& name) { return name == "camera" ? image : nullptr; };
  m_gl.SetServices(services);
  EXPECT_EQ(m_gl.DrawDVEContainer(container, &viewport), 1);
}

TEST_F(GLOverlay, DebugTextUsesTheFontCellsAndWraps) {
  ASSERT_NE(m_gl.FontTexture(), 0u) << "resource/bitmapfont.raw beside the test program";
  EXPECT_EQ(m_gl.DrawDebugText(kSize, kSize), 0) << "nothing to draw";
  // The line covers y 20 to 37 from the bottom, which is rows 27 to 44 counted from the top; row
  // 34 checks its stems.
  m_gl.AddDebugText("IIIIII", 8, 20, 0xFFFFFFFFu);
  EXPECT_EQ(m_gl.DrawDebugText(kSize, kSize), 1);
  Present();
  // 'I' has its stem in glyph column 2 (pixel 3 of the cell); the line runs from y 20 to 37 from the bottom.
  ExpectAt(8 + 3, 34, {255, 255, 255}, "stem of the first I");
  ExpectAt(8 + 1, 34, {0, 0, 0}, "beside the stem");
  ExpectAt(8 + 28 + 3, 34, {255, 255, 255}, "fifth I");
  ExpectAt(8 + 35 + 3, 34, {0, 0, 0}, "the sixth wrapped: pen 35 + 30 passes the width");
  ExpectAt(8 + 3, 51, {255, 255, 255}, "sixth I on the next line, 17 lower");

  for (int i = 0; i < 40; ++i) m_gl.AddDebugText("x", 0, 0, 0);  // beyond the 32nd: dropped
  // The list was filled past its limit, and one clear has to empty it, so that the next draw again
  // finds nothing.
  m_gl.ClearDebugText();
  EXPECT_EQ(m_gl.DrawDebugText(kSize, kSize), 0);
}

TEST_F(GLOverlay, ShortOrMissingFontFileIsRefused) {
  pomly_test::TempDir dir;
  JEX_GraphicsOGL::Services services;
  services.fontPath = dir.File("short.raw");
  { std::ofstream(services.fontPath, std::ios::binary) << std::string(65535, '\xFF'); }
  // The braces around the stream close the file before the font is read. The services are handed
  // over again after each change of path.
  m_gl.SetServices(services);
  // 65535 bytes are one short of the 65536 needed; the last case, with one byte too many, is
  // accepted.
  EXPECT_EQ(m_gl.CreateBitmapFont(), 0);
  services.fontPath = dir.File("missing.raw");
  m_gl.SetServices(services);
  EXPECT_EQ(m_gl.CreateBitmapFont(), 0);
  services.fontPath = dir.File("whole.raw");
  { std::ofstream(services.fontPath, std::ios::binary) << std::string(65537, '\x10'); }
  m_gl.SetServices(services);
  EXPECT_EQ(m_gl.CreateBitmapFont(), 1);
}

TEST_F(GLOverlay, StatisticsBarSegments) {
  // Three quarters of the budget take three segments, and the last quarter, checked at column 52,
  // is what remains.
  EXPECT_EQ(m_gl.DrawStatsOverlay(kSize, kSize, 0.25f, 0.25f, 0.25f), 1);
  Present();
  const int row = 64 - 10;  // y 5..15 from the bottom
  // The middle of the bar is 10 from the bottom, which is row 54 as At counts.
  ExpectAt(10, row, {255, 51, 255});
  ExpectAt(25, row, {51, 51, 255});
  ExpectAt(38, row, {255, 255, 51});
  ExpectAt(52, row, {51, 255, 51}, "the rest in green within budget");
  ExpectAt(32, 32, {0, 0, 0});

  // The total of 1.5 no longer fits a scale of 1. At scale 2 the values take a half and a quarter
  // of the bar, the zero takes nothing, and the last quarter is the rest.
  EXPECT_EQ(m_gl.DrawStatsOverlay(kSize, kSize, 1.0f, 0.5f, 0), 1);  // over budget: scale 2
  Present();
  ExpectAt(30, row, {255, 51, 255});
  ExpectAt(40, row, {51, 51, 255});
  ExpectAt(52, row, {255, 51, 51}, "the rest in red over budget");
}

TEST_F(GLOverlay, CameraOverlayOutlinesTheViewport) {
  JEX_Viewport viewport;
  // Covers columns and rows 8 to 55, so the outline is looked for at 8 or 9 on the left and 54 or
  // 55 on the right.
  viewport.x = 8, viewport.y = 8, viewport.width = 48, viewport.height = 48;
  viewport.borderColour[0] = 1, viewport.borderColour[1] = 1, viewport.borderColour[2] = 0,
  viewport.borderColour[3] = 0;  // alpha first: red
  m_gl.BeginCamera(m_windows.front().get(), &viewport, nullptr);
  EXPECT_EQ(m_gl.DrawCameraOverlay(&viewport), 1);
  Present();
  // Searches a span of columns, because a line on a pixel boundary may land on either neighbour;
  // over 12 to 50 it shows instead that the interior stays unfilled.
  auto redIn = [&](int x0, int x1, int y) {
    for (int x = x0; x <= x1; ++x) {
      if (At(x, y).r > 200 && At(x, y).g < 50) return true;
    }
    return false;
  };
  EXPECT_TRUE(redIn(8, 9, 32)) << "left edge, one pixel in";
  EXPECT_TRUE(redIn(54, 55, 32)) << "right edge";
  EXPECT_FALSE(redIn(12, 50, 32)) << "inside";
  ExpectAt(4, 32, {0, 0, 0});
}
