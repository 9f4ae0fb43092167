// The picture-test fixture of both back-ends.
#include "tests/d3d/both_picture.h"

#include <algorithm>
#include <cstdlib>

#include "core/data_directory.h"
#include "core/math_matrix.h"
#include "platform/d3d9/d3d9.h"
#include "platform/gl/gl_device.h"
#include "tests/support/temp_dir.h"

Picture::Picture(BackEnd backEnd) {
  platform::gl::ResetInjections();
  platform::d3d9::ResetInjections();
  // Exact pixels at edges: no multisampling.
  platform::gl::InjectSampleCounts(std::vector<int>{});
  // The logger is created before the back-end, so it already exists while the back-end starts up.
  m_logger = std::make_unique<JEX_Logger>();
  InitDataDirectory();
  if (backEnd == BackEnd::OpenGL) {
    m_graphics = std::make_unique<JEX_GraphicsOGL>();
  } else {
    auto d3d = std::make_unique<JEX_GraphicsD3D>();
    // This is a plain pointer for calls specific to Direct3D; m_graphics owns the object, and
    // under OpenGL nothing is assigned here.
    m_d3d = d3d.get();
    m_graphics = std::move(d3d);
  }
  m_graphics->Initialize();
}

Picture::~Picture() {
  // The windows are released while the back-end is still running, and the back-end goes before the
  // injections are reset.
  for (auto& window : m_windows) m_graphics->ReleaseRenderWindow(window.get());
  m_graphics->Shutdown();
  m_graphics.reset();
  platform::gl::ResetInjections();
  platform::d3d9::ResetInjections();
}

JEX_RenderWindow& Picture::AddWindow(uint16_t width, uint16_t height, bool offscreen) {
  uint32_t child = 0;
  if (!offscreen) {
    m_childWindows.push_back(std::make_unique<TestWindow>(width, height));
    child = m_childWindows.back()->Handle();
  }
  // The number is taken before the window is added, so the first one gets 1. Each window sits
  // behind its own pointer, so the returned reference stays valid when the list grows.
  m_windows.push_back(
      std::make_unique<JEX_RenderWindow>(static_cast<uint32_t>(m_windows.size() + 1), 0, child, width, height));
  if (offscreen) m_windows.back()->flags.SetBits(kWindowSnapshot);
  return *m_windows.back();
}

int32_t Picture::Begin(JEX_RenderWindow& window) {
  // The first window added serves as the main window, so AddWindow must have been called before.
  const int32_t result = m_graphics->BeginRenderWindow(m_windows.front().get(), &window);
  if (result != 1) return result;
  // The cached state is dropped first, so that the defaults set next are not skipped as already in
  // force.
  m_graphics->ResetStateCache();
  m_graphics->ResetWindowState();
  m_graphics->ResetDefaultState();
  m_graphics->SetCullFace(0);
  JEX_Viewport whole;
  whole.width = window.width;
  whole.height = window.height;
  m_graphics->BeginCamera(&window, &whole, nullptr);
  // With identity matrices the vertex coordinates are clip coordinates: -1 to 1 spans the whole
  // window.
  m_graphics->LoadProjectionMatrix(&JEX_Matrix4::Identity(), 0);
  m_graphics->LoadModelViewMatrix(&JEX_Matrix4::Identity(), 0);
  return result;
}

int32_t Picture::Present(JEX_RenderWindow& window) {
  const int32_t answer = m_graphics->Present(window.deviceContext);
  const auto child = std::find_if(m_childWindows.begin(), m_childWindows.end(),
                                  [&](const auto& w) { return w->Handle() == window.childWindow; });
  // An offscreen window has no child window to read, so its frame stays empty instead of showing
  // the previous picture.
  m_frame.clear();
  if (child != m_childWindows.end()) (*child)->ReadSurface(&m_frame, &m_frameWidth, &m_frameHeight);
  return answer;
}

Rgb Picture::At(int x, int y) const {
  // Real channels run from 0 to 255, so -1 marks a point outside the frame or a frame that was not
  // read.
  if (x < 0 || y < 0 || x >= m_frameWidth || y >= m_frameHeight || m_frame.empty()) return Rgb{-1, -1, -1};
  // Rows follow one another from the top, and red sits in bits 16 to 23: 0x00FF0000 gives 255, 0,
  // 0.
  const uint32_t pixel = m_frame[static_cast<size_t>(y) * static_cast<size_t>(m_frameWidth) + static_cast<size_t>(x)];
  return Rgb{static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
             static_cast<int>(pixel & 0xFF)};
}

void Picture::Draw(const std::shared_ptr<JEX_GeometryFGL>& geometry, float alpha) {
  // Buffers are created at the first draw, so the same geometry can be drawn again without a new
  // upload.
  if (!geometry->IsUploaded()) m_graphics->CreateGeometryBuffers(geometry);
  m_graphics->DrawGeometry(geometry, alpha, nullptr, 0);
}

::testing::AssertionResult Near(Rgb got, Rgb expected, int tolerance) {
  if (std::abs(got.r - expected.r) <= tolerance && std::abs(got.g - expected.g) <= tolerance &&
      std::abs(got.b - expected.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got " << got.r << "," << got.g << "," << got.b << " expected "
                                       << expected.r << "," << expected.g << "," << expected.b;
}

std::string LogFileText() { return pomly_test::ReadFileBytes(DataDirectory() + "pomly_log.log"); }
