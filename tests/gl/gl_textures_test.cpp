// Texture uploads of the OpenGL back-end drawn on llvmpipe: every image code, S3TC blocks, environment modes,
// and the refusals and reuse rules of uploads.
#include <cmath>

#include "platform/gl/gl_device.h"
#include "scene/texture.h"
#include "tests/gl/gl_picture.h"
#include "tools/dxt_writer.h"

namespace {

// Uploads images through m_gl, draws them on a quad that fills the window, presents, and compares
// single pixels of the result with ExpectAt. DrawTextured is the shared path for the tests that
// look at texels; the environment test sets up its own stage because it needs a grey colour and a
// blend factor. Row 0 of an image lands at the bottom of the picture while ExpectAt counts y from
// the top, so the expected positions are mirrored vertically against the data. CreateTexture has
// to come before drawing, as it gives the image its texture name and uploaded flag, which the
// tests also check.
class GLTextures : public GLPicture {
 protected:
  // Draws the image over the whole window, nearest filtering, modulated by white, blended over black, so the
  // picture shows the texel colour times its alpha.
  void DrawTextured(const std::shared_ptr<JEX_Image>& image, int32_t environment = 2) {
    auto texture = std::make_shared<JEX_TextureF>();
    texture->SetImage(image);
    texture->SetFilterMode(kTextureFilterNearest);
    texture->SetEnvironmentMode(environment);
    m_gl.SetTexturing(1);
    m_gl.BindNodeTexture(image);
    m_gl.SetTextureStage(texture);
    m_gl.SetBlend(1);
    // The result is texel * alpha + background * (1 - alpha), so the caller must have cleared to
    // black for the picture to show texel times alpha.
    m_gl.SetBlendFunc(kRsSrcAlpha, kRsOneMinusSrcAlpha);
    Draw(MakeQuad(-1, -1, 1, 1));
    // Blending is switched off again so that it does not carry over into later draws on the same
    // m_gl.
    m_gl.SetBlend(0);
  }
};

// The texel holds the bytes in memory order while expected is red, green, blue: the BGRA bytes
// 0x20, 0x40, 0x80 come out as 128, 64, 32. The two-byte codes are read low byte first, so E0 FF
// is 0xFFE0. A four-bit channel widens by 17, which turns G 8 into 136.
struct CodeCase {
  int32_t code;
  std::vector<uint8_t> texel;
  Rgb expected;
};

}  // namespace

TEST_F(GLTextures, EveryUncompressedCodeShowsItsTexel) {
  const CodeCase cases[] = {
      {kImageAlpha8, {128}, {128, 128, 128}},                  // white at alpha 128 over black
      {kImageBGRA8888, {0x20, 0x40, 0x80, 0xFF}, {128, 64, 32}},
      {kImageBGR888, {0x10, 0x80, 0xF0}, {240, 128, 16}},
      {kImageLuminance8, {200}, {200, 200, 200}},
      {kImageRGB565, {0xE0, 0xFF}, {255, 255, 0}},             // R 31, G 63, B 0
      {kImageRGBA4444, {0x0F, 0xF8}, {255, 136, 0}},           // R 15, G 8, B 0, A 15
      {kImageRGBA5551, {0xFF, 0x07}, {0, 255, 255}},           // R 0, G 31, B 31, A 1
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.code);
    auto image = MakeImage(c.code, 4, 4, Repeat(c.texel, 16));
    ASSERT_EQ(m_gl.CreateTexture(image), 1);
    EXPECT_EQ(image->GetUploaded(), 1);
    EXPECT_NE(image->GetGLTexture(), 0u);
    // Without the black background the half transparent alpha case would mix in whatever was drawn
    // before; over white it would give 255 instead of 128.
    m_gl.Clear(std::array<float, 3>{0, 0, 0}.data());
    DrawTextured(image);
    Present();
    ExpectAt(32, 32, c.expected);
  }
}

TEST_F(GLTextures, CompressedCodesShowTheirBlocksFirstRowAtTheBottom) {
  const DxtColour red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
  for (int32_t code : {kImageDXT1RGB, kImageDXT1RGBA, kImageDXT3, kImageDXT5}) {
    SCOPED_TRACE(code);
    // The 8 x 8 image has 2 x 2 blocks, and the callback gives one colour per block, indexed by
    // row first. In the 64 pixel window a block covers 32 pixels, so 16 and 48 hit the block
    // centres.
    auto data = MakeDxtImage(code, 8, 8, [&](uint32_t bx, uint32_t by) {
      const DxtColour table[2][2] = {{red, green}, {blue, white}};
      DxtColour c = table[by][bx];
      // Only the white block gets transparency. DXT1 has a single alpha bit, so it is tested with
      // 0; the other two alpha codes get 128.
      if (bx == 1 && by == 1 && code != kImageDXT1RGB) c.a = code == kImageDXT1RGBA ? 0 : 128;
      return c;
    });
    auto image = MakeImage(code, 8, 8, data);
    ASSERT_EQ(m_gl.CreateTexture(image), 1);
    m_gl.Clear(std::array<float, 3>{0, 0, 0}.data());
    DrawTextured(image);
    Present();
    ExpectAt(16, 48, {255, 0, 0}, "block 0,0");
    ExpectAt(48, 48, {0, 255, 0}, "block 1,0");
    ExpectAt(16, 16, {0, 0, 255}, "block 0,1");
    // DXT3 keeps four bits of alpha: 128 becomes 8 of 15, which reads back as 8 * 17 = 136. DXT5
    // can hold 128 itself as a block end value, and the RGB code stays opaque.
    const int white = code == kImageDXT1RGB ? 255 : code == kImageDXT1RGBA ? 0 : code == kImageDXT3 ? 136 : 128;
    ExpectAt(48, 16, {white, white, white}, "block 1,1 with its alpha");
  }
}

TEST_F(GLTextures, EnvironmentModesCombineTextureAndColour) {
  // The texel colour as red, green, blue; the image below carries the same values as bytes 50,
  // 100, 200 because its code is BGR.
  const double ct[3] = {200 / 255.0, 100 / 255.0, 50 / 255.0};
  const double cf = 0.5, factor = 0.25;
  // The expected formula per mode, for one channel: t is the texel, f the unlit colour and k the
  // blend factor. For red in mode 5, 127.5 * 0.25 + 200 * 0.75 = 181.875, which rounds to 182. In
  // mode 3 the red sum passes 1 and is clamped.
  struct Mode {
    int32_t mode;
    double (*combine)(double t, double f, double k);
  } modes[] = {
      {0, [](double t, double f, double) { return f * (1 - t); }},  // blend towards a black environment colour
      {1, [](double t, double, double) { return t; }},              // decal
      {2, [](double t, double f, double) { return t * f; }},        // modulate
      {3, [](double t, double f, double) { return std::min(1.0, t + f); }},
      {4, [](double t, double f, double) { return t + f - 0.5; }},  // add signed
      {5, [](double t, double f, double k) { return f * k + t * (1 - k); }},
  };
  auto image = MakeImage(kImageBGR888, 2, 2, Repeat({50, 100, 200}, 4));
  ASSERT_EQ(m_gl.CreateTexture(image), 1);
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.mode);
    auto texture = std::make_shared<JEX_TextureF>();
    texture->SetImage(image);
    texture->SetEnvironmentMode(m.mode);
    // Set for all the modes, though k enters the formula of mode 5 alone.
    texture->SetBlendFactor(static_cast<float>(factor));
    m_gl.SetTexturing(1);
    m_gl.BindNodeTexture(image);
    m_gl.SetTextureStage(texture);
    m_gl.SetUnlitColor(0.5f, 0.5f, 0.5f, 1);
    Draw(MakeQuad(-1, -1, 1, 1));
    Present();
    auto channel = [&](int i) { return static_cast<int>(std::lround(255 * m.combine(ct[i], cf, factor))); };
    ExpectAt(32, 32, {channel(0), channel(1), channel(2)});
  }
}

TEST_F(GLTextures, ShortDataIsRefusedAndDrawsTheDefaultTexture) {
  // A 2 x 2 image of four-byte texels needs 16 bytes, so 15 is the largest size that must still be
  // refused.
  auto image = MakeImage(kImageBGRA8888, 2, 2, std::vector<uint8_t>(15, 0xFF));
  EXPECT_EQ(m_gl.CreateTexture(image), 0);
  EXPECT_EQ(image->GetGLTexture(), 0u);
  EXPECT_EQ(image->GetUploaded(), 1);  // not tried again every frame
  auto dxt = MakeImage(kImageDXT5, 8, 4, std::vector<uint8_t>(31, 0));  // two blocks need 32 bytes
  EXPECT_EQ(m_gl.CreateTexture(dxt), 0);
  // Cleared to white so that the black expected below can come only from the draw, not from the
  // background.
  m_gl.Clear(std::array<float, 3>{1, 1, 1}.data());
  DrawTextured(image);
  Present();
  ExpectAt(32, 32, {0, 0, 0}, "the opaque black default texture");
  EXPECT_NE(LogText().find("Can not create texture"), std::string::npos);
}

TEST_F(GLTextures, PackedThreeByteRowsAreReadTightly) {
  // 3 x 3 BGR: rows of 9 bytes, which a 4-byte row alignment would read as 12.
  std::vector<uint8_t> bytes = Repeat({0, 0, 0}, 9);
  bytes[3 * 8 + 2] = 255;  // last texel of the last row: red
  // Read with 12-byte rows, the middle row would start at byte 12 and miss this green at byte 10,
  // and the last row would start at byte 24, moving the red at byte 26 from the right edge to the
  // left.
  bytes[3 * 3 + 1] = 255;  // first texel of the middle row: green
  auto image = MakeImage(kImageBGR888, 3, 3, bytes);
  ASSERT_EQ(m_gl.CreateTexture(image), 1);
  DrawTextured(image);
  Present();
  ExpectAt(60, 4, {255, 0, 0}, "top right");
  ExpectAt(4, 32, {0, 255, 0}, "middle left");
  ExpectAt(32, 32, {0, 0, 0}, "centre");
}

TEST_F(GLTextures, RemadeTextureKeepsItsNameAndDeleteDropsIt) {
  auto image = MakeImage(kImageLuminance8, 2, 2, Repeat({40}, 4));
  ASSERT_EQ(m_gl.CreateTexture(image), 1);
  const uint32_t name = image->GetGLTexture();
  EXPECT_EQ(m_gl.CreateTexture(image), 1);  // already uploaded: left alone
  EXPECT_EQ(image->GetGLTexture(), name);
  // New pixels alone change nothing while the uploaded flag is 1; clearing the flag is what makes
  // CreateTexture upload again, into the existing name.
  image->SetPixelData(Repeat({220}, 4));
  image->SetUploaded(0);  // as a glyph atlas that grew
  ASSERT_EQ(m_gl.CreateTexture(image), 1);
  EXPECT_EQ(image->GetGLTexture(), name);
  DrawTextured(image);
  Present();
  ExpectAt(32, 32, {220, 220, 220});

  m_gl.DeleteTexture(image);
  EXPECT_EQ(image->GetGLTexture(), 0u);
  EXPECT_EQ(image->GetUploaded(), 0);
  EXPECT_FALSE(glIsTexture(name));
  DrawTextured(image);  // binds the default texture, never the freed name
  Present();
  ExpectAt(32, 32, {0, 0, 0});
}

TEST_F(GLTextures, VideoFramesFitTheirTextureOrAreRefused) {
  auto image = MakeImage(kImageBGR888, 4, 4, {});
  ASSERT_EQ(m_gl.CreateDynamicTexture(image, 0, kDynamicTextureFrame, kFramePixelBGRA32), 1);
  EXPECT_EQ(image->GetDynamic(), 1);
  EXPECT_EQ(image->GetBGRA(), 1);
  // The image has no pixel data of its own, so an ordinary upload would have nothing to read.
  EXPECT_EQ(m_gl.CreateTexture(image), 1);  // a video image keeps its texture
  const std::vector<uint8_t> full = Repeat({0, 0, 255, 255}, 16);
  EXPECT_EQ(m_gl.UpdateTexture(image, 0, full.data(), 0, 0, 4, 4, full.size()), 1);
  const std::vector<uint8_t> corner = Repeat({255, 0, 0, 255}, 4);
  EXPECT_EQ(m_gl.UpdateTexture(image, 0, corner.data(), 2, 2, 2, 2, corner.size()), 1);
  EXPECT_EQ(m_gl.UpdateTexture(image, 0, corner.data(), 3, 3, 2, 2, corner.size()), 0) << "past the texture";
  // 8 * 2 * 4 is 64 bytes, exactly the size of the buffer, so the width is the one reason left to
  // refuse.
  EXPECT_EQ(m_gl.UpdateTexture(image, 0, full.data(), 0, 0, 8, 2, full.size()), 0) << "wider than the texture";
  EXPECT_EQ(m_gl.UpdateTexture(image, 0, corner.data(), 0, 0, 2, 2, corner.size() - 1), 0) << "short buffer";
  DrawTextured(image);
  Present();
  // The short update above aimed blue at this very corner, so red here also shows that a refused
  // frame leaves the texture as it was.
  ExpectAt(8, 56, {255, 0, 0}, "the full frame, row 0 at the bottom");
  ExpectAt(56, 8, {0, 0, 255}, "the corner frame at (2, 2)");
}
