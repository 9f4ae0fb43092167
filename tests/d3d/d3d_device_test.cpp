// The Direct3D back-end alone: device loss and reset, failing creation, the snapshot window, padded pitches,
// bounded uploads, the pixel-shader files and the error reporter.
#include <filesystem>

#include "core/data_directory.h"
#include "platform/d3d9/d3d9.h"
#include "platform/roots.h"
#include "render/d3d/snapshot_picture.h"
#include "scene/texture.h"
#include "tests/d3d/both_picture.h"

namespace d3d9 = platform::d3d9;

namespace {

// The value reads the same from either end, so it is opaque red whether red sits in the high or
// the low byte. The greens further down do not: 0x00FF00FF given to MakeQuad is green only with
// red in the high byte.
constexpr uint32_t kRed = 0xFF0000FFu;  // R, G, B, A

// Each test gets a back-end and a 64 x 64 window of its own, and drives them through Frame, or
// through Begin, Draw and Present where it needs a step by itself. The window clears to blue, so a
// pixel the red quad does not cover is told apart from one that was never drawn.
class D3DPicture : public ::testing::Test {
 protected:
  // Begin is left to the tests, because the first Begin is what creates the device: a test can
  // inject a creation failure or change the services before it.
  void SetUp() override {
    m_picture = std::make_unique<Picture>(BackEnd::Direct3D);
    JEX_RenderWindow& window = m_picture->AddWindow(Picture::kSize, Picture::kSize);
    window.clearBlue = 1.0f;
  }
  // One frame: the left half red.
  int32_t Frame(JEX_RenderWindow& window) {
    // A window that could not begin is neither drawn nor presented. The answer 0 therefore stands
    // for a failed Begin as well as a failed Present.
    if (m_picture->Begin(window) != 1) return 0;
    m_picture->Graphics().SetLighting(0);
    m_picture->Graphics().SetTexturing(0);
    // x from -1 to 0 covers columns 0 to 31 of 64, so the tests probe column 10 for red and column
    // 54 for the blue clear colour.
    m_picture->Draw(MakeQuad(-1, -1, 0, 1, kRed, true));
    return m_picture->Present(window);
  }
  int32_t Frame() { return Frame(m_picture->First()); }
  JEX_GraphicsD3D& D3D() { return *m_picture->D3D(); }

  std::unique_ptr<Picture> m_picture;
};

// The loss is injected between two good frames and noticed on presenting. The frame after it
// uploads a new quad, so its picture shows that fresh geometry and the clear colour work on the
// reset device.
TEST_F(D3DPicture, ALostDeviceIsResetAndDrawsAgain) {
  ASSERT_EQ(Frame(), 1);
  d3d9::InjectDeviceLost();
  EXPECT_EQ(Frame(), 1);  // lost on presenting, reset at once
  EXPECT_NE(LogFileText().find("D3DERR_DEVICELOST."), std::string::npos);
  ASSERT_EQ(Frame(), 1);
  EXPECT_TRUE(Near(m_picture->At(10, 32), Rgb{255, 0, 0}));
  EXPECT_TRUE(Near(m_picture->At(54, 32), Rgb{0, 0, 255}));
}

// Two failing resets are spread over two presents. If Present looped until the reset worked, it
// would use up both failures in one call and the first Frame would already answer 1.
TEST_F(D3DPicture, ADeviceStillLostRetriesOncePerFrameWithoutLooping) {
  ASSERT_EQ(Frame(), 1);
  d3d9::InjectDeviceLost();
  d3d9::InjectFailure(d3d9::Fail::Reset, 2, d3d9::kDeviceLost);
  EXPECT_EQ(Frame(), 0);  // one Reset, still lost
  // Present is called without Begin here: each call makes one reset attempt, the second injected
  // failure is spent on this one, and the next finds none left.
  EXPECT_EQ(m_picture->Present(), 0);  // the next tick tries once more
  EXPECT_EQ(m_picture->Present(), 1);  // and the third succeeds
  ASSERT_EQ(Frame(), 1);
  EXPECT_TRUE(Near(m_picture->At(10, 32), Rgb{255, 0, 0}));
  EXPECT_NE(LogFileText().find("Present():D3DERR_DEVICELOST."), std::string::npos);
}

// Any reset error other than "still lost" gives the device up instead of retrying. The null device
// and the cleared ready flag together make the next Begin build everything again, which the last
// Frame relies on.
TEST_F(D3DPicture, AResetFailingOtherwiseReleasesTheDeviceAndTheWindowStartsAfresh) {
  ASSERT_EQ(Frame(), 1);
  d3d9::InjectDeviceLost();
  d3d9::InjectFailure(d3d9::Fail::Reset, 1, d3d9::kDriverInternalError);
  EXPECT_EQ(Frame(), 0);
  EXPECT_EQ(D3D().Device(), nullptr);
  EXPECT_FALSE(m_picture->First().flags.Has(kWindowBackEndReady));
  EXPECT_NE(LogFileText().find("Present():D3DERR_DRIVERINTERNALERROR."), std::string::npos);
  ASSERT_EQ(Frame(), 1);
  EXPECT_TRUE(Near(m_picture->At(10, 32), Rgb{255, 0, 0}));
}

TEST_F(D3DPicture, DeviceCreationFailingEveryModeLeavesTheWindowFailed) {
  // One Begin walks through the device modes from pure hardware down to reference, so the failure
  // has to last for all of them; with fewer, a later mode would succeed.
  d3d9::InjectFailure(d3d9::Fail::CreateDevice, 5, d3d9::kNotAvailable);
  EXPECT_EQ(m_picture->Begin(), 0);
  EXPECT_TRUE(m_picture->First().flags.Has(kWindowBackEndState));
  const std::string log = LogFileText();
  // The search is case-sensitive and the two messages print the same code differently: upper-case
  // digits in the first, lower-case in the last.
  EXPECT_NE(log.find("Pure Hardware mode failed[0x8876086A]."), std::string::npos);
  EXPECT_NE(log.find("Reference mode failed[0x8876086a]."), std::string::npos);
  EXPECT_EQ(m_picture->Begin(), 0);  // not tried again
}

// The first window's frame creates the device, so the second window only needs a swap chain on it.
// A failure there must stay with the second window and leave the shared device usable.
TEST_F(D3DPicture, ASecondWindowsSwapChainFailingMarksOnlyThatWindow) {
  ASSERT_EQ(Frame(), 1);
  // The reference stays valid when more windows are added, since Picture holds its windows by
  // pointer.
  JEX_RenderWindow& second = m_picture->AddWindow(32, 32);
  d3d9::InjectFailure(d3d9::Fail::CreateSwapChain, 1, d3d9::kOutOfVideoMemory);
  EXPECT_EQ(m_picture->Begin(second), 0);
  EXPECT_TRUE(second.flags.Has(kWindowBackEndState));
  EXPECT_NE(LogFileText().find("InitRenderWindow():D3DERR_OUTOFVIDEOMEMORY."), std::string::npos);
  EXPECT_EQ(Frame(), 1);  // the first window draws on
}

// At reads the picture of the window presented last, so the coordinates belong to the 32 x 32
// window first and to the 64 x 64 one afterwards. The second window draws no mesh; its green is
// the clear colour alone.
TEST_F(D3DPicture, TwoWindowsEachShowTheirOwnPicture) {
  ASSERT_EQ(Frame(), 1);
  JEX_RenderWindow& second = m_picture->AddWindow(32, 32);
  second.clearGreen = 1.0f;
  ASSERT_EQ(m_picture->Begin(second), 1);
  ASSERT_EQ(m_picture->Present(second), 1);
  EXPECT_TRUE(Near(m_picture->At(16, 16), Rgb{0, 255, 0}));
  ASSERT_EQ(Frame(), 1);
  EXPECT_TRUE(Near(m_picture->At(54, 32), Rgb{0, 0, 255}));
}

TEST_F(D3DPicture, AnOffscreenWindowReadsBackOnePictureAndThenDrawsNoMore) {
  // The snapshot window is the only one: it makes the device.
  m_picture = std::make_unique<Picture>(BackEnd::Direct3D);
  // The width differs from the height, so swapping the two in the read-back would show in the
  // sizes checked below.
  JEX_RenderWindow& window = m_picture->AddWindow(16, 8, true);
  window.clearRed = 1.0f;
  ASSERT_EQ(m_picture->Begin(window), 1);
  ASSERT_EQ(m_picture->Present(window), 1);
  EXPECT_TRUE(window.flags.Has(kWindowPresented));
  ASSERT_EQ(window.snapshotWidth, 16);
  ASSERT_EQ(window.snapshotHeight, 8);
  ASSERT_EQ(window.snapshotPicture.size(), 16u * 8u);
  // Index 5 * 16 + 3 = 83 is column 3 of row 5. Bytes B, G, R, A make red 0x00FF0000 in a
  // little-endian word, and the mask leaves the alpha byte out of the comparison.
  EXPECT_EQ(window.snapshotPicture[5 * 16 + 3] & 0x00FFFFFFu, 0x00FF0000u) << "BGRA red";
  // Once the presented flag is set, an offscreen window refuses both calls, so the picture read
  // back is not replaced by a later frame.
  EXPECT_EQ(m_picture->Begin(window), 0);
  EXPECT_EQ(m_picture->Present(window), 0);
  // Its taker writes it out; a second picture in the same second gets a name of its own.
  const std::string path = SaveSnapshotPicture(window.snapshotPicture.data(), 16, 8);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(std::filesystem::path(path).parent_path(),
            std::filesystem::path(platform::RootPath(platform::Root::Pictures) + "/Pomly"));
  EXPECT_EQ(std::filesystem::path(path).extension(), ".png");
  EXPECT_TRUE(std::filesystem::exists(path));
  const std::string another = SaveSnapshotPicture(window.snapshotPicture.data(), 16, 8);
  EXPECT_FALSE(another.empty());
  EXPECT_NE(another, path);
  EXPECT_TRUE(std::filesystem::exists(path));
  // Null pixels give an empty path, which is also how a caller recognises that nothing was saved.
  EXPECT_TRUE(SaveSnapshotPicture(nullptr, 16, 8).empty());
}

TEST_F(D3DPicture, PaddedPitchUploadsMatchTightOnes) {
  for (int32_t padding : {0, 12}) {
    SCOPED_TRACE(padding);
    // The padding makes a locked row longer than its texels need. An upload that advanced by the
    // texel width instead of the pitch it was given would shift the second row in the round with
    // 12.
    d3d9::InjectPitchPadding(padding);
    ASSERT_EQ(m_picture->Begin(), 1);
    JEX_IGraphics& g = m_picture->Graphics();
    g.SetLighting(0);
    // 3 x 2 B, G, R texels: the rows must not slide into each other.
    auto image = MakeImage(kImageBGR888, 3, 2, {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 255});
    ASSERT_EQ(g.CreateTexture(image), 1);
    auto texture = std::make_shared<JEX_TextureF>();
    texture->SetOverrideImage(image);
    texture->SetFilterMode(kTextureFilterNearest);
    // Mode 2 multiplies the texel by the vertex colour, so the white quad shows the texels
    // unchanged.
    texture->SetEnvironmentMode(2);
    g.BindNodeTexture(image);
    g.SetTextureStage(texture);
    m_picture->Draw(MakeQuad(-1, -1, 1, 1, 0xFFFFFFFFu, true));
    ASSERT_EQ(m_picture->Present(), 1);
    // Row 48 lies in the lower half of the window, and the image's first row lands there. Each
    // texel is 64 / 3, about 21 pixels wide, so columns 10, 32 and 54 fall in the first, second
    // and third texel.
    EXPECT_TRUE(Near(m_picture->At(10, 48), Rgb{255, 0, 0}));
    EXPECT_TRUE(Near(m_picture->At(32, 48), Rgb{0, 255, 0}));
    EXPECT_TRUE(Near(m_picture->At(54, 48), Rgb{0, 0, 255}));
    EXPECT_TRUE(Near(m_picture->At(10, 16), Rgb{255, 255, 255}));
    EXPECT_TRUE(Near(m_picture->At(32, 16), Rgb{0, 0, 0}));
    EXPECT_TRUE(Near(m_picture->At(54, 16), Rgb{255, 255, 0}));
    g.DeleteTexture(image);
  }
}

// The length is checked before anything is created, so a refused image keeps handle 0 and is not
// marked as uploaded.
TEST_F(D3DPicture, ShortImageDataIsRefusedAndDeleteClearsTheHandle) {
  ASSERT_EQ(m_picture->Begin(), 1);
  JEX_IGraphics& g = m_picture->Graphics();
  struct Case {
    int32_t code;
    size_t bytes;
  };
  // Each 4 x 4 image one byte short of its size.
  for (const Case& c : {Case{kImageBGRA8888, 63}, Case{kImageBGR888, 47}, Case{kImageAlpha8, 15},
                        Case{kImageLuminance8, 15}, Case{kImageDXT1RGB, 7}, Case{kImageDXT5, 15}}) {
    SCOPED_TRACE(c.code);
    auto image = MakeImage(c.code, 4, 4, std::vector<uint8_t>(c.bytes, 0x7F));
    EXPECT_EQ(g.CreateTexture(image), 0);
    EXPECT_EQ(image->GetGLTexture(), 0u);
    EXPECT_EQ(image->GetUploaded(), 0);
  }
  auto image = MakeImage(kImageBGRA8888, 4, 4, std::vector<uint8_t>(64, 0x7F));
  ASSERT_EQ(g.CreateTexture(image), 1);
  EXPECT_NE(image->GetGLTexture(), 0u);
  // The image is bound when it is deleted, so the delete also has to cope with a texture still in
  // use by the device.
  g.BindNodeTexture(image);
  EXPECT_EQ(g.DeleteTexture(image), 1);
  EXPECT_EQ(image->GetGLTexture(), 0u);
  EXPECT_EQ(image->GetUploaded(), 0);
  // A bind after the delete falls back to the default texture rather than the freed one.
  EXPECT_EQ(g.BindNodeTexture(image), 1);
}

TEST_F(D3DPicture, ImagesWithoutLayoutDrawWithTheTransparentDefault) {
  ASSERT_EQ(m_picture->Begin(), 1);
  JEX_IGraphics& g = m_picture->Graphics();
  g.SetLighting(0);
  auto image = MakeImage(kImageRGB565, 2, 2, std::vector<uint8_t>(8, 0xFF));
  ASSERT_EQ(g.CreateTexture(image), 1);
  // The 8 bytes are the full size for 2 x 2, so this is not the short-data case: the answer is 1
  // although no texture exists. A caller must look at the handle, not at the answer, to know
  // whether there is one.
  EXPECT_EQ(image->GetGLTexture(), 0u);
  auto texture = std::make_shared<JEX_TextureF>();
  texture->SetOverrideImage(image);
  texture->SetEnvironmentMode(2);
  g.BindNodeTexture(image);
  g.SetTextureStage(texture);
  g.SetAlphaTest(1);
  m_picture->Draw(MakeQuad(-1, -1, 1, 1, kRed, true));
  ASSERT_EQ(m_picture->Present(), 1);
  // Colour and alpha come out as modulated by transparent black: the alpha test drops every pixel.
  EXPECT_TRUE(Near(m_picture->At(32, 32), Rgb{0, 0, 255}));
}

TEST_F(D3DPicture, PixelShadersDrawWhatTheTextureStagesDraw) {
  // The shaders are loaded with the device, so a frame has to run before ShadersInUse means
  // anything.
  ASSERT_EQ(Frame(), 1);
  ASSERT_TRUE(D3D().ShadersInUse()) << LogFileText();
  JEX_IGraphics& g = m_picture->Graphics();
  auto image = MakeImage(kImageBGRA8888, 1, 1, {0, 128, 255, 255});  // orange
  ASSERT_EQ(g.CreateTexture(image), 1);
  auto texture = std::make_shared<JEX_TextureF>();
  texture->SetOverrideImage(image);
  texture->SetFilterMode(kTextureFilterNearest);
  struct Case {
    int32_t mode;
    uint32_t vertex;
    Rgb expected;
  };
  // Green vertices over the orange texel.
  for (const Case& c : {Case{2, 0x00FF00FFu, Rgb{0, 128, 0}}, Case{3, 0x00FF00FFu, Rgb{255, 255, 0}},
                        Case{1, 0x00FF00FFu, Rgb{255, 128, 0}}}) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(m_picture->Begin(), 1);
    g.SetLighting(0);
    texture->SetEnvironmentMode(c.mode);
    g.BindNodeTexture(image);
    g.SetTextureStage(texture);
    m_picture->Draw(MakeQuad(-1, -1, 1, 1, c.vertex, true));
    // The shader follows from the mode, giving 14, 15 and 16 for modes 1, 2 and 3. It is read
    // after the draw, when the texture stage has been applied.
    EXPECT_EQ(D3D().CurrentShader(), 12 + c.mode + 1);
    ASSERT_EQ(m_picture->Present(), 1);
    EXPECT_TRUE(Near(m_picture->At(32, 32), c.expected, 4));
  }
}

TEST(D3DShaders, AMissingShaderFolderTurnsShadersOffAndLogsThePath) {
  Picture picture(BackEnd::Direct3D);
  JEX_GraphicsD3D::Services services;
  services.shaderFolder = "/nonexistent/shader";
  // The folder must be set before the first Begin, which reads the shader files. Begin still
  // succeeds without them, and drawing falls back to the fixed-function pipeline.
  picture.D3D()->SetServices(services);
  picture.AddWindow(16, 16);
  ASSERT_EQ(picture.Begin(), 1);
  EXPECT_FALSE(picture.D3D()->ShadersInUse());
  EXPECT_NE(LogFileText().find("Cannot read shader file: /nonexistent/shader/ps_blend_1.obj"), std::string::npos);
  EXPECT_NE(LogFileText().find("Fixed Function Pipeline PS: Disabled."), std::string::npos);
}

TEST(D3DErrorReporter, LogsTheErrorNameAndReturns) {
  // There is no Picture here to own a logger, so the test makes one itself for the reporter to
  // write through.
  JEX_Logger logger;
  InitDataDirectory();
  // The braces give the list one element type. The last value has no name in the reporter and
  // comes out as UNKNOWN.
  for (int32_t result : {int32_t{d3d9::kOutOfMemory}, int32_t{d3d9::kNotAvailable}, int32_t{d3d9::kDeviceRemoved},
                         int32_t{12345}}) {
    ReportD3DError(result, "Test()");
  }
  const std::string log = LogFileText();
  EXPECT_NE(log.find("Test():E_OUTOFMEMORY."), std::string::npos);
  EXPECT_NE(log.find("Test():D3DERR_NOTAVAILABLE."), std::string::npos);
  EXPECT_NE(log.find("Test():D3DERR_DEVICEREMOVED."), std::string::npos);
  EXPECT_NE(log.find("Test():UNKNOWN."), std::string::npos);
}

}  // namespace
