// The OpenGL device layer: targets, contexts in one share group, swaps top row first, multisampling, injection.
#include "platform/gl/gl_device.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <thread>

#include "tests/gl/test_window.h"

namespace gl = platform::gl;

namespace {

// One window's target with a current context, released at the end of the test.
struct Window {
  // Declared first, so it is destroyed last: the destructor body lets go of the context and target
  // while the window still exists.
  TestWindow window;
  gl::DeviceContext* dc = nullptr;
  gl::RenderContext* rc = nullptr;

  // A failed GetDC leaves rc null and returns early. The EXPECT checks do not stop the constructor
  // either, so a test asserts rc before it draws.
  Window(int32_t width, int32_t height, int format = gl::kPlainPixelFormat) : window(width, height) {
    dc = gl::GetDC(window.Handle(), width, height);
    if (dc == nullptr) return;
    // The answer is only compared; the format set below is the caller's, so a multisample format
    // can be passed in.
    EXPECT_EQ(gl::ChoosePixelFormat(dc, gl::PixelFormatDescriptor{}), gl::kPlainPixelFormat);
    EXPECT_TRUE(gl::SetPixelFormat(dc, format));
    rc = gl::CreateContext(dc);
    EXPECT_NE(rc, nullptr);
    EXPECT_TRUE(gl::MakeCurrent(dc, rc));
  }
  // Lets go in the reverse of the order of making. The null checks cover a constructor that
  // stopped early and a test that released the target itself and set dc to null.
  ~Window() {
    gl::MakeCurrent(nullptr, nullptr);
    if (rc != nullptr) gl::DeleteContext(rc);
    if (dc != nullptr) gl::ReleaseDC(dc);
  }
  // Row 0 of the result is the top of the picture, so the pixel at (x, y) is at index y * width +
  // x.
  std::vector<uint32_t> Present() {
    std::vector<uint32_t> pixels;
    EXPECT_TRUE(gl::SwapBuffers(dc));
    EXPECT_TRUE(window.ReadSurface(&pixels));
    return pixels;
  }
};

// glClear ignores the viewport but obeys the scissor box, which is what confines the colour to the
// rectangle; y counts from the bottom. Afterwards the scissor test is off, whatever it was before,
// and the clear colour stays set.
void ClearRect(int x, int y, int w, int h, float r, float g, float b) {
  glEnable(GL_SCISSOR_TEST);
  glScissor(x, y, w, h);
  glClearColor(r, g, b, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
}

class GlDevice : public ::testing::Test {
 protected:
  // Injections belong to the device layer and not to the fixture, so one left pending would reach
  // into the next test.
  void TearDown() override { gl::ResetInjections(); }
};

}  // namespace

TEST_F(GlDevice, SwapCopiesTheFrameTopRowFirstInBGRA) {
  Window window(8, 4);
  ASSERT_NE(window.rc, nullptr);
  GLint viewport[4] = {};
  // Nothing in the test sets a viewport, so 8 x 4 has to come from making the context current on
  // its target.
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 8);
  EXPECT_EQ(viewport[3], 4);
  // Blue goes over all 32 pixels, then red over GL's row 3. Flipped, that row is indices 0 to 7;
  // an unflipped copy would put the red at 24 to 31 and fail both checks below.
  ClearRect(0, 0, 8, 4, 0, 0, 1);
  ClearRect(0, 3, 8, 1, 1, 0, 0);  // the top row in GL's bottom-up numbering
  std::vector<uint32_t> pixels = window.Present();
  ASSERT_EQ(pixels.size(), 32u);
  EXPECT_EQ(pixels[0], 0xFFFF0000u);   // red, BGRA bytes as a little-endian word
  EXPECT_EQ(pixels[31], 0xFF0000FFu);  // blue
}

TEST_F(GlDevice, ATextureMadeInOneContextServesAnother) {
  Window first(4, 4);
  ASSERT_NE(first.rc, nullptr);
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  // In memory the bytes are 00 FF 00 FF, which GL_BGRA reads as opaque green. The swapped picture
  // has the same layout, so the same word is expected back.
  const uint32_t texel = 0xFF00FF00u;
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, &texel);
  // The upload has to be complete before another context can rely on seeing it; binding the name
  // again over there then picks up the contents.
  glFinish();

  TestWindow other(4, 4);
  gl::DeviceContext* dc = gl::GetDC(other.Handle(), 4, 4);
  ASSERT_TRUE(gl::SetPixelFormat(dc, gl::kPlainPixelFormat));
  gl::RenderContext* second = gl::CreateContext(dc);
  // Asked for before second is first made current, while it has no objects of its own.
  ASSERT_TRUE(gl::ShareLists(first.rc, second));
  ASSERT_TRUE(gl::MakeCurrent(dc, second));
  EXPECT_TRUE(glIsTexture(name));
  glBindTexture(GL_TEXTURE_2D, name);
  glEnable(GL_TEXTURE_2D);
  // The default minifying filter wants mipmaps. Only level 0 was uploaded, so without this the
  // texture is incomplete and the quad is drawn untextured.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  // With the matrices still identity the corners at -1 and 1 cover the whole viewport, and the
  // default white colour leaves the texel unchanged.
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0), glVertex2f(-1, -1);
  glTexCoord2f(1, 0), glVertex2f(1, -1);
  glTexCoord2f(1, 1), glVertex2f(1, 1);
  glTexCoord2f(0, 1), glVertex2f(-1, 1);
  glEnd();
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(gl::SwapBuffers(dc));
  ASSERT_TRUE(other.ReadSurface(&pixels));
  // Index 5 is column 1 of row 1 in a picture 4 wide.
  EXPECT_EQ(pixels[5], 0xFF00FF00u);
  // second is still current on this thread, which does not prevent its deletion.
  EXPECT_TRUE(gl::DeleteContext(second));
  EXPECT_TRUE(gl::ReleaseDC(dc));
  // The pointer no longer names a live context, and the call has to answer false for it.
  EXPECT_FALSE(gl::ShareLists(first.rc, second));
}

TEST_F(GlDevice, MultisampledTargetResolvesOnSwap) {
  int format = 0;
  uint32_t count = 0;
  ASSERT_TRUE(gl::ChooseMultisampleFormat(2, &format, &count));
  // A count of 0 comes with a successful call: no format is a valid answer, so the test is skipped
  // and not failed.
  if (count == 0) GTEST_SKIP() << "the driver offers no multisampling";
  Window window(16, 16, format);
  ASSERT_NE(window.rc, nullptr);
  GLint samples = 0;
  glGetIntegerv(GL_SAMPLES, &samples);
  // Two samples are the least asked for; the driver may give more.
  EXPECT_GE(samples, 2);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glColor3f(1, 1, 1);
  glBegin(GL_TRIANGLES);  // the lower-left half; the diagonal pixels come out grey
  glVertex2f(-1, -1), glVertex2f(1, -1), glVertex2f(-1, 1);
  glEnd();
  std::vector<uint32_t> pixels = window.Present();
  // Index 15 * 16 is the first pixel of the bottom row, since rows run from the top.
  EXPECT_EQ(pixels[15 * 16 + 0], 0xFFFFFFFFu);  // bottom-left: inside
  EXPECT_EQ(pixels[0 * 16 + 15], 0xFF000000u);  // top-right: outside
  bool grey = false;
  // Drawing uses only black and white, so a value strictly between them can come only from
  // averaging the samples of a pixel the diagonal crosses. The three colours are equal there, so
  // the lowest byte is enough.
  for (uint32_t p : pixels) grey = grey || ((p & 0xFF) != 0 && (p & 0xFF) != 0xFF);
  EXPECT_TRUE(grey);
}

TEST_F(GlDevice, InjectedFailuresAndRefusals) {
  TestWindow window(4, 4);
  // With 1 the next GetDC fails and the one after it succeeds. Each injection below follows the
  // same pattern, with the retry showing that the failure left nothing behind.
  gl::InjectFailure(gl::Call::GetDC, 1);
  EXPECT_EQ(gl::GetDC(window.Handle(), 4, 4), nullptr);
  gl::DeviceContext* dc = gl::GetDC(window.Handle(), 4, 4);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(gl::CreateContext(dc), nullptr);  // no pixel format yet
  EXPECT_FALSE(gl::SetPixelFormat(dc, 3));    // no such format
  gl::InjectFailure(gl::Call::SetPixelFormat, 1);
  EXPECT_FALSE(gl::SetPixelFormat(dc, gl::kPlainPixelFormat));
  EXPECT_TRUE(gl::SetPixelFormat(dc, gl::kPlainPixelFormat));
  gl::InjectFailure(gl::Call::CreateContext, 1);
  EXPECT_EQ(gl::CreateContext(dc), nullptr);
  gl::RenderContext* rc = gl::CreateContext(dc);
  gl::InjectFailure(gl::Call::MakeCurrent, 1);
  // The failed call leaves no context current, which is why both the swap and the swap interval
  // are refused next.
  EXPECT_FALSE(gl::MakeCurrent(dc, rc));
  EXPECT_FALSE(gl::SwapBuffers(dc));  // not current
  EXPECT_FALSE(gl::SetSwapInterval(0));
  ASSERT_TRUE(gl::MakeCurrent(dc, rc));
  // The interval is 1 on a fresh context, and the refused call above did not change it.
  EXPECT_EQ(gl::GetSwapInterval(), 1);
  EXPECT_TRUE(gl::SetSwapInterval(0));
  EXPECT_EQ(gl::GetSwapInterval(), 0);
  gl::InjectFailure(gl::Call::SwapBuffers, 1);
  EXPECT_FALSE(gl::SwapBuffers(dc));
  EXPECT_TRUE(gl::SwapBuffers(dc));
  gl::DeviceContext* orphan = gl::GetDC(0xFFFFFFF0u, 4, 4);  // no window of this process: nowhere to present
  ASSERT_TRUE(gl::SetPixelFormat(orphan, gl::kPlainPixelFormat));
  // The same context moves to a second target; drawing there is allowed, and only presenting
  // fails.
  ASSERT_TRUE(gl::MakeCurrent(orphan, rc));
  EXPECT_FALSE(gl::SwapBuffers(orphan));
  EXPECT_TRUE(gl::ReleaseDC(orphan));
  // Deleting from the owning thread succeeds and leaves no context current, whereas another thread
  // is refused while the context is current here.
  EXPECT_TRUE(gl::DeleteContext(rc));
  EXPECT_EQ(gl::GetCurrentContext(), nullptr);
  EXPECT_TRUE(gl::ReleaseDC(dc));
  // A second release of the same pointer has to be recognised and answered with false.
  EXPECT_FALSE(gl::ReleaseDC(dc));
}

TEST_F(GlDevice, SampleCountsAndAdapterMemoryAreInjectable) {
  int format = 0;
  uint32_t count = 0;
  // An empty list plays a driver without multisampling: the call succeeds and reports 0 formats.
  gl::InjectSampleCounts(std::vector<int>{});
  ASSERT_TRUE(gl::ChooseMultisampleFormat(2, &format, &count));
  EXPECT_EQ(count, 0u);
  // Of 8, 4 and 2, two reach the 4 asked for, so the count is 2, and the format returned is 4.
  gl::InjectSampleCounts(std::vector<int>{8, 4, 2});
  ASSERT_TRUE(gl::ChooseMultisampleFormat(4, &format, &count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(format, 4);
  // Not injected yet, so the answer depends on the machine: it may be empty, but a first entry has
  // to be positive.
  EXPECT_TRUE(gl::AdapterMemoryBytes().empty() || gl::AdapterMemoryBytes()[0] > 0);
  gl::InjectAdapterMemory(std::vector<uint64_t>{268435456, 536870912});
  EXPECT_EQ(gl::AdapterMemoryBytes().back(), 536870912u);
}

TEST_F(GlDevice, TargetReleasedOnAnotherThreadIsForgottenByItsContext) {
  Window window(4, 4);
  ASSERT_NE(window.rc, nullptr);
  EXPECT_EQ(gl::GetCurrentDC(), window.dc);
  // Both start as the opposite of what is expected, so a thread that wrote neither would fail both
  // checks.
  bool deleted = true, released = false;
  std::thread other([&] {
    deleted = gl::DeleteContext(window.rc);  // current on the main thread: refused
    released = gl::ReleaseDC(window.dc);
  });
  // The thread writes the flags by reference, so they may be read only after the join.
  other.join();
  EXPECT_FALSE(deleted);
  EXPECT_TRUE(released);
  // Already released on the other thread; null keeps the destructor from releasing it again. rc is
  // left for the destructor, which runs on the thread that owns it.
  window.dc = nullptr;
  // The release clears only the target: the context stays current on this thread without one.
  EXPECT_EQ(gl::GetCurrentDC(), nullptr);
  EXPECT_EQ(gl::GetCurrentContext(), window.rc);
}

// The driver keeps a framebuffer object its context never deleted, with the window's renderbuffers attached, after
// the context is gone: whichever goes first, the context or the target, no framebuffer of theirs is left.
TEST_F(GlDevice, FramebuffersGoWithTheirContextOrTarget) {
  TestWindow first(8, 8);
  TestWindow second(8, 8);
  // The counts below are relative to this one, so framebuffers that already exist do not disturb
  // them.
  const size_t start = gl::LiveFramebuffers();
  enum class Order { ContextFirst, TargetFirst, TargetFirstWhileCurrentElsewhere };
  // The windows serve all three passes, while targets and contexts are made anew in each and have
  // to be gone at its end.
  for (Order order : {Order::ContextFirst, Order::TargetFirst, Order::TargetFirstWhileCurrentElsewhere}) {
    SCOPED_TRACE(static_cast<int>(order));
    gl::DeviceContext* a = gl::GetDC(first.Handle(), 8, 8);
    gl::DeviceContext* b = gl::GetDC(second.Handle(), 8, 8);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(gl::SetPixelFormat(a, gl::kPlainPixelFormat));
    ASSERT_TRUE(gl::SetPixelFormat(b, gl::kPlainPixelFormat));
    gl::RenderContext* rc = gl::CreateContext(a);
    gl::RenderContext* other = gl::CreateContext(b);
    ASSERT_NE(rc, nullptr);
    ASSERT_NE(other, nullptr);
    // rc draws into both targets, other into the second only.
    ASSERT_TRUE(gl::MakeCurrent(a, rc));
    ASSERT_TRUE(gl::MakeCurrent(b, rc));
    ASSERT_TRUE(gl::MakeCurrent(b, other));
    // One framebuffer for each pair of context and target made current together: rc with a, rc
    // with b, other with b.
    EXPECT_EQ(gl::LiveFramebuffers(), start + 3);
    switch (order) {
      case Order::ContextFirst:
        ASSERT_TRUE(gl::MakeCurrent(nullptr, nullptr));
        EXPECT_TRUE(gl::DeleteContext(rc));
        // Both of rc's framebuffers went with it; other's on b is left.
        EXPECT_EQ(gl::LiveFramebuffers(), start + 1);
        EXPECT_TRUE(gl::DeleteContext(other));
        EXPECT_TRUE(gl::ReleaseDC(a));
        EXPECT_TRUE(gl::ReleaseDC(b));
        break;
      case Order::TargetFirst:
        ASSERT_TRUE(gl::MakeCurrent(nullptr, nullptr));
        EXPECT_TRUE(gl::ReleaseDC(b));
        // Releasing b takes the framebuffers of both contexts on it, so only rc's on a remains.
        EXPECT_EQ(gl::LiveFramebuffers(), start + 1);
        EXPECT_TRUE(gl::ReleaseDC(a));
        EXPECT_TRUE(gl::DeleteContext(rc));
        EXPECT_TRUE(gl::DeleteContext(other));
        break;
      case Order::TargetFirstWhileCurrentElsewhere:
        // other stays current on the second target while the first target and then rc go.
        EXPECT_TRUE(gl::ReleaseDC(a));
        EXPECT_TRUE(gl::DeleteContext(rc));
        // a took one of rc's framebuffers and rc's deletion the one on b. What is left belongs to
        // other, on the same target b.
        EXPECT_EQ(gl::LiveFramebuffers(), start + 1);
        // Removing rc's framebuffers must not cost this thread its own current context and target.
        EXPECT_EQ(gl::GetCurrentContext(), other);
        EXPECT_EQ(gl::GetCurrentDC(), b);
        ClearRect(0, 0, 8, 8, 1, 0, 0);  // this thread's context still draws
        EXPECT_TRUE(gl::SwapBuffers(b));
        ASSERT_TRUE(gl::MakeCurrent(nullptr, nullptr));
        EXPECT_TRUE(gl::DeleteContext(other));
        EXPECT_TRUE(gl::ReleaseDC(b));
        break;
    }
    // Whatever the order, each pass ends at the count it started from.
    EXPECT_EQ(gl::LiveFramebuffers(), start);
  }
}
