// The picture-test fixture: windows on the headless device, meshes, images and pixel checks.
#include "tests/gl/gl_picture.h"

#include <algorithm>
#include <cstdlib>

#include "core/data_directory.h"
#include "core/math_matrix.h"
#include "platform/gl/gl_device.h"
#include "tests/support/temp_dir.h"

// The corners run counter-clockwise from (x0, y0), and the triangles 0 1 2 and 0 2 3 share the
// diagonal between the first and third. The counts passed along are vertices, but for the index
// data they are indices.
std::shared_ptr<JEX_GeometryFGL> MakeQuad(float x0, float y0, float x1, float y1, uint32_t rgba, bool withColours) {
  auto geometry = std::make_shared<JEX_GeometryFGL>();
  std::shared_ptr<float[]> positions(new float[12]{x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y1, 0});
  std::shared_ptr<float[]> normals(new float[12]{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1});
  std::shared_ptr<float[]> coords(new float[8]{0, 0, 1, 0, 1, 1, 0, 1});
  std::shared_ptr<uint16_t[]> indices(new uint16_t[6]{0, 1, 2, 0, 2, 3});
  geometry->SetPositions(positions, 4);
  geometry->SetNormals(normals, 4);
  geometry->SetTexCoords(coords, 4, 2);
  geometry->SetIndexData(indices, 6);
  // The caller's word reads as RRGGBBAA and is turned end for end: 0xFF0000C8, red with alpha 200,
  // becomes 0xC80000FF. Without colours rgba is ignored.
  if (withColours) {
    // R, G, B, A bytes in memory: red in the lowest byte of the word.
    const uint32_t word = (rgba >> 24) | ((rgba >> 8) & 0xFF00u) | ((rgba << 8) & 0xFF0000u) | (rgba << 24);
    geometry->SetColors(std::shared_ptr<uint32_t[]>(new uint32_t[4]{word, word, word, word}), 4);
  }
  return geometry;
}

// The bytes are not measured against the size, so an empty vector gives an image with dimensions
// but no pixels, as the video test needs.
std::shared_ptr<JEX_Image> MakeImage(int32_t code, uint16_t width, uint16_t height, std::vector<uint8_t> bytes) {
  auto image = std::make_shared<JEX_Image>();
  image->SetTypeCode(code);
  image->SetSize(width, height);
  image->SetPixelData(std::move(bytes));
  return image;
}

// count is in texels, not bytes: a 4-byte texel repeated 4 times gives the 16 bytes of a 2 x 2
// BGRA image.
std::vector<uint8_t> Repeat(std::vector<uint8_t> texel, size_t count) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < count; ++i) bytes.insert(bytes.end(), texel.begin(), texel.end());
  return bytes;
}

void GLPicture::SetUp() {
  platform::gl::ResetInjections();
  // Exact pixels at edges: no multisampling unless a test asks for it.
  platform::gl::InjectSampleCounts(std::vector<int>{});
  // Made before Initialize, so that messages from the back-end's start have a logger.
  m_logger = std::make_unique<JEX_Logger>();
  InitDataDirectory();
  ASSERT_EQ(m_gl.Initialize(), 1);
  m_gl.ClearDebugText();
  // Begin takes the front of m_windows as the first window, so one has to be added before it is
  // called.
  AddWindow(kSize, kSize);
  ASSERT_EQ(Begin(*m_windows.front()), 1);
}

// The windows are released while the back-end is still up, and only then is it shut down. The
// child windows are members, so they outlive both steps.
void GLPicture::TearDown() {
  for (auto& window : m_windows) m_gl.ReleaseRenderWindow(window.get());
  m_gl.Shutdown();
  platform::gl::ResetInjections();
}

// Ids start at 1, as the size is read before the window is added. The returned reference stays
// valid when more windows follow, since the vector holds pointers. The child window comes first
// because its handle is needed.
JEX_RenderWindow& GLPicture::AddWindow(uint16_t width, uint16_t height) {
  m_childWindows.push_back(std::make_unique<TestWindow>(width, height));
  m_windows.push_back(std::make_unique<JEX_RenderWindow>(static_cast<uint32_t>(m_windows.size() + 1), 0,
                                                         m_childWindows.back()->Handle(), width, height));
  return *m_windows.back();
}

int32_t GLPicture::Begin(JEX_RenderWindow& window) {
  const int32_t result = m_gl.BeginRenderWindow(m_windows.front().get(), &window);
  // A refused window is reported to the caller with none of the state below touched.
  if (result != 1) return result;
  m_gl.ResetStateCache();
  m_gl.ResetWindowState();
  m_gl.ResetDefaultState();
  // Comes after the resets so that they cannot undo it; with culling off, a quad shows whichever
  // way it winds.
  m_gl.SetCullFace(0);
  JEX_Viewport whole;
  whole.width = window.width;
  whole.height = window.height;
  m_gl.BeginCamera(&window, &whole, nullptr);  // clears depth and stencil, sets the viewport
  // With both matrices identity, mesh coordinates are device coordinates: -1 to 1 spans the
  // window.
  m_gl.LoadProjectionMatrix(&JEX_Matrix4::Identity(), 0);
  m_gl.LoadModelViewMatrix(&JEX_Matrix4::Identity(), 0);
  return result;
}

void GLPicture::Present(JEX_RenderWindow& window) {
  ASSERT_EQ(m_gl.Present(window.deviceContext), 1);
  // The render window knows only its child's handle, so the TestWindow that can read the surface
  // is looked up by it. The picture read stays in m_frame until the next Present.
  const auto child = std::find_if(m_childWindows.begin(), m_childWindows.end(),
                                  [&](const auto& w) { return w->Handle() == window.childWindow; });
  ASSERT_NE(child, m_childWindows.end());
  ASSERT_TRUE((*child)->ReadSurface(&m_frame, &m_frameWidth, &m_frameHeight));
}

Rgb GLPicture::At(int x, int y) const {
  // Outside the picture, and before the first Present when both sizes are 0, each channel is -1,
  // and m_frame is not read.
  if (x < 0 || y < 0 || x >= m_frameWidth || y >= m_frameHeight) return Rgb{-1, -1, -1};
  const uint32_t pixel = m_frame[static_cast<size_t>(y) * static_cast<size_t>(m_frameWidth) + static_cast<size_t>(x)];
  return Rgb{static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
             static_cast<int>(pixel & 0xFF)};
}

void GLPicture::ExpectAt(int x, int y, Rgb expected, const char* what) const {
  const Rgb got = At(x, y);
  EXPECT_TRUE(std::abs(got.r - expected.r) <= 2 && std::abs(got.g - expected.g) <= 2 &&
              std::abs(got.b - expected.b) <= 2)
      << what << " at (" << x << ", " << y << "): got " << got.r << "," << got.g << "," << got.b << " expected "
      << expected.r << "," << expected.g << "," << expected.b;
}

void GLPicture::Draw(const std::shared_ptr<JEX_GeometryFGL>& geometry, float alpha, int32_t outlineBlend) {
  // Uploads only the first time, because CreateGeometryBuffers answers 0 for a mesh that already
  // has its buffers. A failed ASSERT leaves this method, not the test that called it.
  if (!geometry->IsUploaded()) {
    ASSERT_EQ(m_gl.CreateGeometryBuffers(geometry), 1);
  }
  m_gl.DrawGeometry(geometry, alpha, nullptr, outlineBlend);
}

std::string GLPicture::LogText() { return pomly_test::ReadFileBytes(DataDirectory() + "pomly_log.log"); }
