// Windows of the OpenGL back-end: camera clears, viewports off the window, sharing between windows, context
// failures, multisampling, the device capabilities it writes, the swap interval and release.
#include "core/data_directory.h"
#include "core/device_caps_file.h"
#include "platform/file.h"
#include "platform/gdi.h"
#include "platform/gl/gl_device.h"
#include "platform/window.h"
#include "scene/colour.h"
#include "scene/texture.h"
#include "tests/gl/gl_picture.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs the back-end over one or more windows: beginning a window makes its context current,
// BeginCamera sets up a viewport inside it, and Present delivers the picture that the pixel checks
// read. BeginRenderWindow takes the back-end's first window and then the window to draw in, which
// are the same object for a first window. The current context is shared state, so the tests that
// bring up a second back-end or release a window begin the first window again afterwards.
// Failures, sample counts and adapter memory are injected before the call that is meant to meet
// them.
class GLWindows : public GLPicture {
 protected:
  std::shared_ptr<JEX_ColorF> Colour(float r, float g, float b) {
    auto colour = std::make_shared<JEX_ColorF>();
    colour->SetRGB({r, g, b});
    return colour;
  }
  // The position is signed, so a viewport can start left of or above the window; y counts from the
  // top.
  JEX_Viewport Viewport(int32_t x, int32_t y, uint16_t w, uint16_t h) {
    JEX_Viewport viewport;
    viewport.x = x, viewport.y = y, viewport.width = w, viewport.height = h;
    return viewport;
  }
};

// Counts the places where the text occurs. The search resumes one character after a hit, so
// overlapping matches count too: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(GLWindows, BlackCameraKeepsTheBackgroundAndAColouredOneClearsItsViewport) {
  JEX_RenderWindow& window = *m_windows.front();
  // Must be set before Begin, which fills the window with this colour.
  window.clearBlue = 1.0f;
  ASSERT_EQ(Begin(window), 1);  // the whole window in its background colour
  JEX_Viewport left = Viewport(0, 0, 32, 64);
  JEX_Viewport top = Viewport(32, 0, 32, 32);
  // A black camera still succeeds but does not clear, so the blue underneath survives.
  EXPECT_EQ(m_gl.BeginCamera(&window, &left, Colour(0, 0, 0)), 1);
  EXPECT_EQ(m_gl.BeginCamera(&window, &top, Colour(0, 1, 0)), 1);
  Present();
  ExpectAt(16, 32, {0, 0, 255}, "black camera: background");
  ExpectAt(48, 16, {0, 255, 0}, "coloured camera, y counted from the top");
  // This pixel is in the right half below the green viewport; blue here shows that the camera's
  // clear stops at its viewport and does not fill the window.
  ExpectAt(48, 48, {0, 0, 255}, "outside both");
}

TEST_F(GLWindows, ViewportsPartlyOrWhollyOutsideTheWindow) {
  JEX_RenderWindow& window = *m_windows.front();
  // Covers -16 to 15 on both axes, so a quarter of it is visible. The quad from x 0 to 1 and y -1
  // to 0 fills exactly that quarter, and yellow over the camera's red shows that the draw kept its
  // place instead of being squeezed into the visible part.
  JEX_Viewport partly = Viewport(-16, -16, 32, 32);
  EXPECT_EQ(m_gl.BeginCamera(&window, &partly, Colour(1, 0, 0)), 1);
  m_gl.SetUnlitColor(1, 1, 0, 1);
  Draw(MakeQuad(0, -1, 1, 0));  // the viewport's lower right quarter: window pixels 0..15 of row and column
  // Starts at x 80 in a window 64 wide, so no pixel of it is visible. BeginCamera must still
  // answer 1, and neither its green clear nor the draw may reach the window.
  JEX_Viewport outside = Viewport(80, 10, 32, 32);
  EXPECT_EQ(m_gl.BeginCamera(&window, &outside, Colour(0, 1, 0)), 1);
  Draw(MakeQuad(-1, -1, 1, 1));
  Present();
  ExpectAt(8, 8, {255, 255, 0}, "the visible part drawn");
  ExpectAt(2, 20, {0, 0, 0}, "below the viewport");
  ExpectAt(40, 20, {0, 0, 0}, "nothing of the viewport outside");
  // The last column at the middle height of the viewport, 10 + 16; a viewport pushed back to the
  // window's edge would show up here.
  ExpectAt(63, 26, {0, 0, 0});
}

TEST_F(GLWindows, TextureMadeInTheFirstWindowDrawsInTheSecond) {
  auto image = MakeImage(kImageBGRA8888, 2, 2, Repeat({0, 0xFF, 0, 0xFF}, 4));
  // Uploaded while the first window's context is current; the draw below happens after Begin has
  // switched to the second.
  ASSERT_EQ(m_gl.CreateTexture(image), 1);
  JEX_RenderWindow& second = AddWindow(32, 32);
  ASSERT_EQ(Begin(second), 1);
  auto texture = std::make_shared<JEX_TextureF>();
  texture->SetImage(image);
  m_gl.SetTexturing(1);
  m_gl.BindNodeTexture(image);
  m_gl.SetTextureStage(texture);
  m_gl.SetUnlitWhite();
  Draw(MakeQuad(-1, -1, 1, 1));
  Present(second);
  ExpectAt(16, 16, {0, 255, 0});
  // The contexts must differ, or the picture would not prove that textures are shared between
  // them.
  EXPECT_NE(m_windows.front()->renderContext.Get(), second.renderContext.Get());
}

TEST_F(GLWindows, FailedContextMarksTheWindowLogsAndIsNeverRetried) {
  JEX_RenderWindow& second = AddWindow(32, 32);
  platform::gl::InjectFailure(platform::gl::Call::CreateContext, 1);
  EXPECT_EQ(m_gl.BeginRenderWindow(m_windows.front().get(), &second), 0);
  // The state bit without the ready bit is how a window that failed is remembered; later calls
  // answer 0 from then on.
  EXPECT_TRUE(second.flags.Has(kWindowBackEndState));
  EXPECT_FALSE(second.flags.Has(kWindowBackEndReady));
  EXPECT_EQ(second.deviceContext.Get(), nullptr);
  EXPECT_EQ(m_gl.BeginRenderWindow(m_windows.front().get(), &second), 0);
  EXPECT_EQ(m_gl.BeginRenderWindow(m_windows.front().get(), &second), 0);
  const std::string log = LogText();
  // Three calls but one message, so the later two did not try to create a context again. They log
  // the share list line instead, which gives the count of 2.
  EXPECT_EQ(Count(log, "Cannot create GL rendering context"), 1u) << log;
  EXPECT_EQ(Count(log, "Share list fail"), 2u) << "a second window that failed logs on every tick";
  EXPECT_TRUE(platform::GdiRecordsOf(second.childWindow).empty()) << "no failure text on a second window";

  // The first window of a back-end shows the failure text on every frame instead.
  JEX_GraphicsOGL other;
  other.Initialize();
  TestWindow child(64, 32);
  JEX_RenderWindow first(9, 0, child.Handle(), 64, 32);
  platform::gl::InjectFailure(platform::gl::Call::MakeCurrent, 1);
  // For a first window both arguments are the same. The context is created here, and it is making
  // it current that fails.
  EXPECT_EQ(other.BeginRenderWindow(&first, &first), 0);
  EXPECT_TRUE(first.flags.Has(kWindowBackEndState));
  EXPECT_EQ(other.BeginRenderWindow(&first, &first), 0);
  EXPECT_EQ(other.BeginRenderWindow(&first, &first), 0);
  const auto records = platform::GdiRecordsOf(child.Handle());
  // Three failing calls leave two records, not three. An assertion, because the first record is
  // read below.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].call, platform::GdiCall::DrawText);
  EXPECT_EQ(records[0].text, "Fail to initialize graphics system. Please update the driver.");
  EXPECT_EQ(records[0].format, platform::DT_CENTER | platform::DT_VCENTER | platform::DT_SINGLELINE);
  // The text rectangle reaches across the full width of the 64 pixel child.
  EXPECT_EQ(records[0].rect.right, 64);
  EXPECT_EQ(Count(LogText(), "Cannot activate GL rendering context"), 1u);
  // Making the first back-end's window current again restores its drawing.
  ASSERT_EQ(Begin(*m_windows.front()), 1);
}

TEST_F(GLWindows, EveryWindowWritesTheDeviceCapabilities) {
  const std::string path = DataDirectory() + kDeviceCapsFileName;
  // The file is already there when the test starts, because the fixture's first window has been
  // begun.
  const std::string first = pomly_test::ReadFileBytes(path);
  GLint maxTexture = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
  // A find from the end limited to position 0 matches only at the start of the text, so this
  // checks the opening lines of the file.
  EXPECT_EQ(first.rfind("<DC>\r\n\t<COLORDEPTH>32</COLORDEPTH>\r\n", 0), 0u);
  EXPECT_NE(first.find("\t<TEXTURESIZE>" + std::to_string(maxTexture) + "</TEXTURESIZE>\r\n"), std::string::npos);
  EXPECT_NE(first.find("\t<ADD_RENDER>1</ADD_RENDER>\r\n"), std::string::npos);
  const DeviceCaps& caps = m_gl.Caps();
  EXPECT_EQ(caps.compressedTextures, 1);
  EXPECT_EQ(caps.mipmap, 1);
  EXPECT_EQ(caps.multisample, 0);
  EXPECT_EQ(caps.noMultisample, 1);
  EXPECT_EQ(caps.videoMemory, 0) << "llvmpipe reports no adapter memory";
  const std::string log = LogText();
  EXPECT_NE(log.find("Multisample disabled"), std::string::npos);
  EXPECT_NE(log.find("OpenGL version : "), std::string::npos);
  EXPECT_NE(log.find("Maximum texture size " + std::to_string(maxTexture) + "."), std::string::npos);

  // A second window rewrites the file; a reader on another thread never sees it half written.
  platform::DeleteFile(path);
  // The file was deleted just before, so what is read next must have been written for this window.
  // Both windows run on the same driver, hence the identical bytes.
  JEX_RenderWindow& second = AddWindow(16, 16);
  ASSERT_EQ(Begin(second), 1);
  EXPECT_EQ(pomly_test::ReadFileBytes(path), first);
}

// The amounts in and out are bytes. With two adapters the second counts, neither the sum nor the
// first; no adapter gives 0; and 6 GiB, which does not fit 32 bits, becomes 0xFFFFFFFF.
TEST_F(GLWindows, AdapterMemoryTakesTheLastAdapterAndClamps) {
  struct Case {
    std::vector<uint64_t> adapters;
    uint32_t bytes;
  } cases[] = {
      {{268435456, 536870912}, 536870912},
      {{}, 0},
      {{6ull << 30}, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    platform::gl::InjectAdapterMemory(c.adapters);
    EXPECT_EQ(QueryVideoMemoryMB(), c.bytes);
  }
  // Relies on the last case still being injected: 0xFFFFFFFF shifted down by 20 bits is 4095 whole
  // mebibytes.
  EXPECT_EQ(QueryVideoMemoryMB() >> 20, 4095u);
}

// With 4 and 8 offered the probe settles on 4 samples, with 4 alone it settles on 2.
// MultisampleFormat is 4 both times, so the log line is what tells the two outcomes apart.
TEST_F(GLWindows, MultisampleProbeChoosesFourOrTwoSamples) {
  struct Case {
    std::vector<int> counts;
    const char* line;
  } cases[] = {{{4, 8}, "Running 4x Multisample"}, {{4}, "Running 2x Multisample"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    platform::gl::InjectSampleCounts(c.counts);
    JEX_GraphicsOGL other;
    other.Initialize();
    TestWindow child(16, 16);
    JEX_RenderWindow window(9, 0, child.Handle(), 16, 16);
    ASSERT_EQ(other.BeginRenderWindow(&window, &window), 1);
    EXPECT_EQ(other.MultisampleFormat(), 4);
    EXPECT_EQ(other.Caps().multisample, 1);
    EXPECT_NE(LogText().find(c.line), std::string::npos);
    GLint samples = 0;
    glGetIntegerv(GL_SAMPLES, &samples);
    // Reads the context just begun. A driver may grant more samples than requested, so only the
    // lower bound is checked.
    EXPECT_GE(samples, 2);
    other.ReleaseRenderWindow(&window);
  }
  ASSERT_EQ(Begin(*m_windows.front()), 1);
}

TEST_F(GLWindows, MultisampledWindowResolvesEdgesAndLeavesOutlinesOut) {
  platform::gl::InjectSampleCounts(std::vector<int>{4, 8});
  JEX_GraphicsOGL other;
  other.Initialize();
  TestWindow child(16, 16);
  JEX_RenderWindow window(9, 0, child.Handle(), 16, 16);
  ASSERT_EQ(other.BeginRenderWindow(&window, &window), 1);
  other.ResetStateCache();
  JEX_Viewport whole = Viewport(0, 0, 16, 16);
  other.BeginCamera(&window, &whole, nullptr);  // clears depth for the draw
  other.SetUnlitWhite();
  auto triangle = std::make_shared<JEX_GeometryFGL>();
  // Fills the half of the window below the diagonal from top left to bottom right. That slanted
  // edge crosses pixels partly, which is where resolved samples give values between black and
  // white.
  triangle->SetPositions(std::shared_ptr<float[]>(new float[9]{-1, -1, 0, 1, -1, 0, -1, 1, 0}), 3);
  triangle->SetIndexData(std::shared_ptr<uint16_t[]>(new uint16_t[3]{0, 1, 2}), 3);
  // The outline runs near the top, in the half the triangle leaves black, so white from the
  // triangle cannot be mistaken for it.
  triangle->SetRawPositions(std::shared_ptr<float[]>(new float[6]{-0.9f, 0.9f, 0.9f, 0.9f}), 2, 2);
  triangle->SetWordArray(std::shared_ptr<uint32_t[]>(new uint32_t[1]{2}), 1);
  ASSERT_EQ(other.CreateGeometryBuffers(triangle), 1);
  other.DrawGeometry(triangle, 1, nullptr, 0);
  // ReadSurface returns the newest presented frame and fails when there is none, so this must come
  // first.
  ASSERT_EQ(other.Present(window.deviceContext), 1);
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(child.ReadSurface(&pixels));
  bool grey = false;
  // Looks at the lowest byte, blue. The margins at both ends keep near black and near white from
  // counting: 128 passes, 1 or 254 does not.
  for (uint32_t p : pixels) grey = grey || ((p & 0xFF) > 2 && (p & 0xFF) < 253);
  EXPECT_TRUE(grey) << "the diagonal is resolved from several samples";
  // Masks off the top byte, alpha, so that colour alone is compared.
  EXPECT_EQ(pixels[1 * 16 + 8] & 0xFFFFFFu, 0u) << "no outline near the top with multisampling";
  other.ReleaseRenderWindow(&window);
  ASSERT_EQ(Begin(*m_windows.front()), 1);
}

TEST_F(GLWindows, SwapIntervalAndRelease) {
  EXPECT_EQ(m_gl.SetVSync(0), 1);
  EXPECT_EQ(platform::gl::GetSwapInterval(), 0);
  EXPECT_EQ(m_gl.SetVSync(1), 1);
  EXPECT_EQ(platform::gl::GetSwapInterval(), 1);

  JEX_RenderWindow& second = AddWindow(16, 16);
  ASSERT_EQ(Begin(second), 1);
  // Copied before the release, which sets the field to 0; the old handle is needed to ask whether
  // the platform window is gone.
  const uint32_t child = second.childWindow;
  EXPECT_EQ(m_gl.ReleaseRenderWindow(&second), 1);
  EXPECT_EQ(second.deviceContext.Get(), nullptr);
  EXPECT_EQ(second.renderContext.Get(), nullptr);
  EXPECT_EQ(second.childWindow.Get(), 0u);
  EXPECT_FALSE(platform::IsWindow(child));
  // Releasing leaves no context current, even though the first window still has one.
  EXPECT_EQ(platform::gl::GetCurrentContext(), nullptr);
  ASSERT_EQ(Begin(*m_windows.front()), 1) << "the first window is made current again";
}

// A client's window may go before its scene: its textures and buffers are freed afterwards all the same, with no
// window's context current any more, and the share group holds no more names than before the window came.
TEST_F(GLWindows, TexturesAndBuffersOfAGoneWindowAreFreed) {
  // Lists the names from 1 to 511 that the driver knows as objects of one kind; 0 is never such a
  // name. It needs a current context, which is why the first window is begun before both rounds of
  // listing.
  const auto live = [](GLboolean (*is)(GLuint)) {
    std::vector<GLuint> names;
    for (GLuint name = 1; name < 512; ++name) {
      if (is(name)) names.push_back(name);
    }
    return names;
  };
  const auto isTexture = [](GLuint name) { return glIsTexture(name); };
  const auto isBuffer = [](GLuint name) { return glIsBuffer(name); };
  ASSERT_EQ(Begin(*m_windows.front()), 1);
  const std::vector<GLuint> textures = live(isTexture);
  const std::vector<GLuint> buffers = live(isBuffer);

  JEX_RenderWindow& second = AddWindow(16, 16);
  ASSERT_EQ(Begin(second), 1);
  auto image = MakeImage(kImageBGRA8888, 2, 2, Repeat({0, 0xFF, 0, 0xFF}, 4));
  auto quad = MakeQuad(-1, -1, 1, 1);
  ASSERT_EQ(m_gl.CreateTexture(image), 1);
  ASSERT_EQ(m_gl.CreateGeometryBuffers(quad), 1);
  // Shows that the new names really fall inside the range searched; otherwise the comparison at
  // the end would hold without proving anything.
  EXPECT_GT(live(isTexture).size(), textures.size());
  EXPECT_GT(live(isBuffer).size(), buffers.size());
  ASSERT_EQ(m_gl.ReleaseRenderWindow(&second), 1);
  ASSERT_EQ(platform::gl::GetCurrentContext(), nullptr);
  // Deleted with no context current, the state left when a client closes its window before its
  // scene goes.
  m_gl.DeleteTexture(image);
  m_gl.ReleaseGeometryBuffers(quad);

  ASSERT_EQ(Begin(*m_windows.front()), 1);
  // Compares the names themselves, not just how many there are, so one leaked name cannot be
  // hidden by the loss of another.
  EXPECT_EQ(live(isTexture), textures);
  EXPECT_EQ(live(isBuffer), buffers);
}
