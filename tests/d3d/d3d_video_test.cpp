// Video textures of the Direct3D back-end by CS_SELECTOR: BGR and BGRA frames copied at the pitch, YUV frames
// converted by the shader pass into a render target, textures never filled, re-making after a device reset, and
// frames that do not fit refused.
#include <memory>
#include <vector>

#include "core/config.h"
#include "platform/d3d9/d3d9.h"
#include "tests/d3d/both_picture.h"

namespace d3d9 = platform::d3d9;

namespace {

// Sends small red-over-blue frames through the video texture calls and judges the result by pixels
// read back from the window. The usual order is Start, CreateDynamicTexture, UpdateTexture, Show,
// then ExpectFrameShown. Selector 3 is given BGR or BGRA bytes, selector 1 planar YUV, and
// selector 2 makes a texture whose content no update changes. The frame builders paint the same
// picture in different layouts, so one pixel check serves the copied and the converted paths.
// Faults injected into the Direct3D layer bring on padded rows, a lost device and a failed texture
// creation.
constexpr int kFrame = 16;
const Rgb kRedRgb{255, 0, 0};
const Rgb kBlueRgb{0, 0, 255};

// A frame whose first half of rows is red and second half blue, in the layout of the path.
std::vector<uint8_t> BgrFrame() {
  std::vector<uint8_t> bytes;
  for (int row = 0; row < kFrame; ++row) {
    for (int column = 0; column < kFrame; ++column) {
      if (row < kFrame / 2) {
        bytes.insert(bytes.end(), {0, 0, 255});
      } else {
        bytes.insert(bytes.end(), {255, 0, 0});
      }
    }
  }
  return bytes;
}
std::vector<uint8_t> BgraFrame() {
  std::vector<uint8_t> bytes;
  const std::vector<uint8_t> bgr = BgrFrame();
  // Steps through whole 3-byte pixels and adds an opaque alpha, so 768 bytes of BGR become 1024 of
  // BGRA.
  for (size_t i = 0; i < bgr.size(); i += 3) bytes.insert(bytes.end(), {bgr[i], bgr[i + 1], bgr[i + 2], 255});
  return bytes;
}
// Planar 4:2:0 with studio-range values of the same red and blue.
std::vector<uint8_t> YuvFrame() {
  std::vector<uint8_t> bytes;
  // Luma comes first at full size, then the two chroma planes at half size each way: 256 + 64 + 64
  // = 384 bytes. The chroma planes change value at row 4 of 8, which lines up with luma row 8 of
  // 16.
  for (int row = 0; row < kFrame; ++row) bytes.insert(bytes.end(), kFrame, row < kFrame / 2 ? 81 : 41);
  const int chroma = kFrame / 2;
  for (int row = 0; row < chroma; ++row) bytes.insert(bytes.end(), chroma, row < chroma / 2 ? 90 : 240);
  for (int row = 0; row < chroma; ++row) bytes.insert(bytes.end(), chroma, row < chroma / 2 ? 240 : 110);
  return bytes;
}

class D3DVideo : public ::testing::Test {
 protected:
  // A back-end started under the video path and shader setting, with one window and a frame image.
  void Start(uint32_t selector, bool shaders = true) {
    // The settings are written before the Picture is constructed, so the back-end starts under
    // them. The green clear colour tells bare background apart from the red and blue of a frame
    // and from black.
    m_config.csSelector = selector;
    m_config.useDxShader = shaders;
    m_picture = std::make_unique<Picture>(BackEnd::Direct3D);
    m_picture->AddWindow(Picture::kSize, Picture::kSize).clearGreen = 1.0f;
    ASSERT_EQ(m_picture->Begin(), 1);
    m_image = MakeImage(kImageBGR888, kFrame, kFrame, {});
  }
  JEX_IGraphics& G() { return m_picture->Graphics(); }
  // One frame showing the video image over the whole window.
  int32_t Show() {
    // Answers 0 when the window cannot be begun, and otherwise whatever Present answers, so
    // callers see a failure of either step as a value other than 1.
    if (m_picture->Begin() != 1) return 0;
    G().DrawImage2D(m_image, 1.0f, 1.0f, 0);
    return m_picture->Present();
  }
  // The first rows of the frame are red: the window quad shows texture row 0 at the bottom.
  void ExpectFrameShown(const char* what) {
    SCOPED_TRACE(what);
    // The two points lie well inside the halves, away from the red and blue boundary where
    // filtering could mix them. The tolerance of 4 leaves room for rounding in the YUV conversion.
    EXPECT_TRUE(Near(m_picture->At(32, 48), kRedRgb, 4));
    EXPECT_TRUE(Near(m_picture->At(32, 16), kBlueRgb, 4));
  }

  // Members are destroyed in reverse order: the fixture's hold on the image goes first, then the
  // picture, and the configuration last, so the settings outlive the back-end started under them.
  JEX_Config m_config;
  std::unique_ptr<Picture> m_picture;
  std::shared_ptr<JEX_Image> m_image;
};

TEST_F(D3DVideo, BgrFramesAreCopiedIntoTheTexture) {
  Start(3);
  ASSERT_EQ(G().CreateDynamicTexture(m_image, 0, kDynamicTextureFrame, kFramePixelBGR24), 1);
  EXPECT_EQ(m_image->GetDynamic(), 1);
  const std::vector<uint8_t> frame = BgrFrame();
  ASSERT_EQ(G().UpdateTexture(m_image, 0, frame.data(), 0, 0, kFrame, kFrame, frame.size()), 1);
  ASSERT_EQ(Show(), 1);
  ExpectFrameShown("BGR");
}

TEST_F(D3DVideo, BgraFramesKeepTheirRowOrderWhateverThePitch) {
  for (int32_t padding : {0, 12}) {
    SCOPED_TRACE(padding);
    Start(3);
    // A row holds 16 * 4 = 64 bytes of pixels. Padding 0 covers rows lying back to back, and 12
    // covers a gap after them that the copy has to step over.
    d3d9::InjectPitchPadding(padding);
    ASSERT_EQ(G().CreateDynamicTexture(m_image, 0, kDynamicTextureFrame, kFramePixelBGRA32), 1);
    const std::vector<uint8_t> frame = BgraFrame();
    ASSERT_EQ(G().UpdateTexture(m_image, 0, frame.data(), 0, 0, kFrame, kFrame, frame.size()), 1);
    ASSERT_EQ(Show(), 1);
    ExpectFrameShown("BGRA");
    // Assigning a new Picture in Start would construct it before the old one is destroyed.
    // Dropping the old one here keeps two from being alive at once.
    m_picture.reset();
  }
}

TEST_F(D3DVideo, YuvFramesAreConvertedIntoTheRenderTarget) {
  for (int32_t padding : {0, 8}) {
    SCOPED_TRACE(padding);
    Start(1);
    ASSERT_TRUE(m_picture->D3D()->ShadersInUse());
    d3d9::InjectPitchPadding(padding);
    // Under selector 1 the frame layout follows the selector and not this pixel format: 384 bytes
    // of YUV are accepted although BGR24 is named.
    ASSERT_EQ(G().CreateDynamicTexture(m_image, 0, kDynamicTextureFrame, kFramePixelBGR24), 1);
    const std::vector<uint8_t> frame = YuvFrame();
    ASSERT_EQ(G().UpdateTexture(m_image, 0, frame.data(), 0, 0, kFrame, kFrame, frame.size()), 1);
    // The pass leaves the window's target and viewport as they were: the background stays where it was cleared.
    ASSERT_EQ(Show(), 1);
    ExpectFrameShown("YUV");
    m_picture.reset();
  }
}

TEST_F(D3DVideo, ConversionPassInTheMiddleOfAFrameLeavesTheWindowAlone) {
  Start(1);
  ASSERT_EQ(G().CreateDynamicTexture(m_image, 0, kDynamicTextureFrame, kFramePixelBGR24), 1);
  ASSERT_EQ(m_picture->Begin(), 1);
  const std::vector<uint8_t> frame = YuvFrame();
  // The upload runs between Begin and Present, and the image is not drawn, so anything but green
  // in the window would come from the conversion pass. The corner is read as well as the centre
  // because a 16 x 16 pass landing at the window's origin would miss the centre.
  ASSERT_EQ(G().UpdateTexture(m_image, 0, frame.data(), 0, 0, kFrame, kFrame, frame.size()), 1);
  ASSERT_EQ(m_picture->Present(), 1);
  EXPECT_TRUE(Near(m_picture->At(32, 32), Rgb{0, 255, 0})) << "the window's background";
  EXPECT_TRUE(Near(m_picture->At(2, 2), Rgb{0, 255, 0}));
}

TEST_F(D3DVideo, YuvWithoutTheShaderDrawsTheStagingBytesUnconverted) {
  Start(1, false);
  ASSERT_FALSE(m_picture->D3D()->ShadersInUse());
  ASSERT_EQ(G().CreateDynamicTexture(m_image, 0, kDynamicTextureFrame, kFramePixelBGR24), 1);
  const std::vector<uint8_t> frame = YuvFrame();
  ASSERT_EQ(G().UpdateTexture(m_image, 0, frame.data(), 0, 0, kFrame, kFrame, frame.size()), 1);
  ASSERT_EQ(Show(), 1);
  // Only equal channels are required, not particular values: one byte shown as all three channels
  // gives grey, whereas converted pixels would be red or blue.
  for (int y : {8, 24, 40, 56}) {
    const Rgb got = m_picture->At(32, y);
    EXPECT_TRUE(got.r == got.g && got.g == got.b) << "grey at row " << y << ": " << got.r << "," << got.g << ","
                                                  << got.b;
  }
}

TEST_F(D3DVideo, TheUnfilledPathMakesTexturesButNeverFillsThem) {
  Start(2);
  ASSERT_EQ(G().CreateDynamicTexture(m_image, 0, kDynamicTextureFrame, kFramePixelBGR24), 1);
  EXPECT_NE(m_image->GetGLTexture(), 0u);
  const std::vector<uint8_t> frame = YuvFrame();
  // The update still answers 1 on this path, so the answer alone does not show that pixels
  // arrived. The wide tolerance of 40 below rules out even a rough likeness of the frame.
  EXPECT_EQ(G().UpdateTexture(m_image, 0, frame.data(), 0, 0, kFrame, kFrame, frame.size()), 1);
  ASSERT_EQ(Show(), 1);
  EXPECT_FALSE(Near(m_picture->At(32, 48), kRedRgb, 40));
  EXPECT_FALSE(Near(m_picture->At(32, 16), kBlueRgb, 40));
}

TEST_F(D3DVideo, VideoTexturesAreMadeAgainAfterADeviceReset) {
  for (uint32_t selector : {1u, 3u}) {
    SCOPED_TRACE(selector);
    Start(selector);
    ASSERT_EQ(G().CreateDynamicTexture(m_image, 0, kDynamicTextureFrame, kFramePixelBGR24), 1);
    const uint32_t handle = m_image->GetGLTexture();
    const std::vector<uint8_t> frame = selector == 1 ? YuvFrame() : BgrFrame();
    ASSERT_EQ(G().UpdateTexture(m_image, 0, frame.data(), 0, 0, kFrame, kFrame, frame.size()), 1);
    ASSERT_EQ(Show(), 1);
    d3d9::InjectDeviceLost();
    ASSERT_EQ(Show(), 1);  // lost on presenting and reset
    // The handle must survive the reset, so a number read before it still names the image's
    // texture. The pixels are not expected to survive, which is why the frame is uploaded again
    // before the check.
    EXPECT_EQ(m_image->GetGLTexture(), handle);
    ASSERT_EQ(G().UpdateTexture(m_image, 0, frame.data(), 0, 0, kFrame, kFrame, frame.size()), 1);
    ASSERT_EQ(Show(), 1);
    ExpectFrameShown("after the reset");
    m_picture.reset();
  }
}

TEST_F(D3DVideo, AVideoTextureThatCannotBeMadeAgainFailsThatFrameOnly) {
  Start(3);
  ASSERT_EQ(G().CreateDynamicTexture(m_image, 0, kDynamicTextureFrame, kFramePixelBGR24), 1);
  d3d9::InjectDeviceLost();
  // Armed after the first creation has succeeded, so the failure strikes when the reset makes the
  // texture again.
  d3d9::InjectFailure(d3d9::Fail::CreateTexture, 1);
  EXPECT_EQ(Show(), 0);
  const std::vector<uint8_t> frame = BgrFrame();
  EXPECT_EQ(G().UpdateTexture(m_image, 0, frame.data(), 0, 0, kFrame, kFrame, frame.size()), 0);
  // The window draws on; the image shows the transparent default until its texture is made again.
  ASSERT_EQ(Show(), 1);
  // Black instead of the green clear colour shows that the quad was still drawn, only without its
  // video texture.
  EXPECT_TRUE(Near(m_picture->At(32, 32), Rgb{0, 0, 0}));
  // Recovery takes an explicit creation followed by a new upload; the successful frame above did
  // not bring the texture back.
  ASSERT_EQ(G().CreateDynamicTexture(m_image, 0, kDynamicTextureFrame, kFramePixelBGR24), 1);
  ASSERT_EQ(G().UpdateTexture(m_image, 0, frame.data(), 0, 0, kFrame, kFrame, frame.size()), 1);
  ASSERT_EQ(Show(), 1);
  ExpectFrameShown("made again");
}

TEST_F(D3DVideo, FramesThatDoNotFitAreRefused) {
  struct Case {
    uint32_t selector;
    int32_t pixelFormat;
    size_t frameBytes;
  };
  for (const Case& c : {Case{3, kFramePixelBGR24, kFrame * kFrame * 3}, Case{3, kFramePixelBGRA32, kFrame * kFrame * 4},
                        Case{1, kFramePixelBGR24, kFrame * kFrame * 3 / 2}}) {
    SCOPED_TRACE(c.selector * 10 + c.pixelFormat);
    Start(c.selector);
    ASSERT_EQ(G().CreateDynamicTexture(m_image, 0, kDynamicTextureFrame, c.pixelFormat), 1);
    // The buffer is four times the needed size, so the width and edge cases are refused for their
    // geometry and not for lack of bytes. For BGR24, 32 columns need 1536 bytes and 3072 are
    // offered; an offset of 1 ends at column 17 of 16. The exact upload comes last and shows that
    // the refusals leave the texture usable.
    std::vector<uint8_t> frame(c.frameBytes * 4, 0);
    EXPECT_EQ(G().UpdateTexture(m_image, 0, frame.data(), 0, 0, kFrame, kFrame, c.frameBytes - 1), 0) << "short";
    EXPECT_EQ(G().UpdateTexture(m_image, 0, frame.data(), 0, 0, kFrame * 2, kFrame, frame.size()), 0) << "too wide";
    EXPECT_EQ(G().UpdateTexture(m_image, 0, frame.data(), 1, 0, kFrame, kFrame, frame.size()), 0) << "past the edge";
    EXPECT_EQ(G().UpdateTexture(m_image, 0, frame.data(), 0, 0, kFrame, kFrame, c.frameBytes), 1) << "exact";
    m_picture.reset();
  }
}

TEST_F(D3DVideo, DeletingAVideoImageDropsItsTextures) {
  Start(1);
  ASSERT_EQ(G().CreateDynamicTexture(m_image, 0, kDynamicTextureFrame, kFramePixelBGR24), 1);
  ASSERT_EQ(G().DeleteTexture(m_image), 1);
  EXPECT_EQ(m_image->GetGLTexture(), 0u);
  EXPECT_EQ(m_image->GetDynamic(), 0);
  const std::vector<uint8_t> frame = YuvFrame();
  EXPECT_EQ(G().UpdateTexture(m_image, 0, frame.data(), 0, 0, kFrame, kFrame, frame.size()), 0);
  // Only images of code 3 carry video; any other is left without a video texture.
  auto other = MakeImage(kImageBGRA8888, kFrame, kFrame, {});
  // An answer of 1 does not mean a video texture exists; GetDynamic tells the two outcomes apart.
  EXPECT_EQ(G().CreateDynamicTexture(other, 0, kDynamicTextureFrame, kFramePixelBGRA32), 1);
  EXPECT_EQ(other->GetDynamic(), 0);
}

}  // namespace
