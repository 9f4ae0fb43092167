// The render engine drawing built scenes through the OpenGL back-end on llvmpipe, checked at chosen pixels.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/config.h"
#include "core/data_directory.h"
#include "core/logger.h"
#include "platform/gl/gl_device.h"
#include "render/api/graphics.h"
#include "scene/camera.h"
#include "scene/clipper.h"
#include "tests/gl/test_window.h"
#include "tests/render_engine/render_fixture.h"

namespace {

struct Rgb {
  int r, g, b;
};

class RenderPicture : public ::testing::Test {
 protected:
  static constexpr int kSize = 64;

  void SetUp() override {
    platform::gl::ResetInjections();
    platform::gl::InjectSampleCounts(std::vector<int>{});
    m_config.useDirectX = false;
    m_logger = std::make_unique<JEX_Logger>();
    InitDataDirectory();
    m_engine = std::make_unique<JEX_RenderEngine>(m_host);
    m_engine->Initialize();
    m_surface = std::make_unique<TestWindow>(kSize, kSize);
    m_window = std::make_unique<JEX_RenderWindow>(1, 0, m_surface->Handle(), kSize, kSize);
    m_viewport.width = kSize;
    m_viewport.height = kSize;
  }
  void TearDown() override {
    // The scenes' device buffers go while the contexts still exist.
    for (uint32_t layer = 0; layer < kViewportLayerCount; ++layer) {
      if (auto instance = m_viewport.GetLayerInstance(layer)) {
        if (auto scene = instance->GetScene()) m_engine->ReleaseNode(scene);
      }
    }
    m_viewport.ClearLayers();
    m_engine->GetGraphics()->ReleaseRenderWindow(m_window.get());
    m_engine->Shutdown();
    m_engine.reset();
    platform::gl::ResetInjections();
  }

  // One frame of the window as the engine's frame loop draws it; keeps the presented picture.
  void DrawFrame() {
    JEX_IGraphics& gl = *m_engine->GetGraphics();
    ASSERT_EQ(gl.BeginRenderWindow(m_window.get(), m_window.get()), 1);
    gl.BeginScene();
    m_drawn = m_engine->DrawFrame(*m_window, m_viewport, 0);
    gl.EndScene();
    ASSERT_EQ(gl.Present(m_window->deviceContext), 1);
    ASSERT_TRUE(m_surface->ReadSurface(&m_frame, &m_width, &m_height));
  }
  Rgb At(int x, int y) const {
    const uint32_t p = m_frame[static_cast<size_t>(y) * m_width + x];
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
  }
  void ExpectAt(int x, int y, Rgb want, const char* what) const {
    const Rgb got = At(x, y);
    EXPECT_TRUE(std::abs(got.r - want.r) <= 3 && std::abs(got.g - want.g) <= 3 && std::abs(got.b - want.b) <= 3)
        << what << " at (" << x << ", " << y << "): got " << got.r << "," << got.g << "," << got.b << " want "
        << want.r << "," << want.g << "," << want.b;
  }
  // A perspective camera at the origin looking down -z.
  static std::shared_ptr<JEX_Camera> MakeCamera() {
    auto camera = std::make_shared<JEX_Camera>();
    camera->SetProjectionKind(kProjectionPerspective);
    camera->SetFieldOfView(90.0f);
    camera->SetNear(0.5f);
    camera->SetFar(100.0f);
    camera->SetAspect(1.0f);
    camera->RebuildMatrices();
    return camera;
  }

  JEX_Config m_config;
  std::unique_ptr<JEX_Logger> m_logger;
  TestRenderHost m_host;
  std::unique_ptr<JEX_RenderEngine> m_engine;
  std::unique_ptr<TestWindow> m_surface;
  std::unique_ptr<JEX_RenderWindow> m_window;
  JEX_Viewport m_viewport;
  std::vector<uint32_t> m_frame;
  int32_t m_width = 0, m_height = 0;
  int32_t m_drawn = 0;
};

TEST_F(RenderPicture, TransparentItemsAreDrawnFarToNear) {
  // Sibling order near first: only the depth sort puts the far red quad under the near green one.
  auto nearGreen = MakeQuadNode(-0.3f, -0.3f, 0.3f, 0.3f, {0, 1, 0, 0.5f});
  nearGreen->GetTransformation()->SetTranslation({0, 0, -2});
  auto farRed = MakeQuadNode(-4, -4, 4, 4, {1, 0, 0, 0.5f});
  farRed->GetTransformation()->SetTranslation({0, 0, -4});
  auto scene = SceneWithRoot(ChainUnderRoot({nearGreen, farRed}));
  scene->AddCamera(MakeCamera());
  scene->SetActiveCameraIndexFunc(std::make_shared<JEX_ActiveCameraIndexFunc>());
  ShowInLayer(m_viewport, 0, scene);
  DrawFrame();
  ExpectAt(32, 32, {64, 128, 0}, "green over red");
  ExpectAt(2, 2, {128, 0, 0}, "red alone");
}

TEST_F(RenderPicture, ClipPlaneKeepsOneHalf) {
  auto clipper = std::make_shared<JEX_Clipper_F>();
  clipper->SetAngles({0.0f, 90.0f});
  clipper->SetPlaneNumber(0);
  auto node = MakeQuadNode(-1, -1, 1, 1, {1, 1, 1, 1});
  auto planes = std::make_shared<JEX_ClipperValueFunc>();
  planes->SetValue(1);
  node->SetClipperValueFunc(planes);
  auto scene = SceneWithRoot(ChainUnderRoot({node}));
  scene->AddClipper(clipper);
  ShowInLayer(m_viewport, 0, scene);
  DrawFrame();
  const Rgb left = At(8, 32), right = At(56, 32);
  EXPECT_NE(left.r, right.r) << "one half clipped";
  EXPECT_TRUE((left.r == 0 && right.r == 255) || (left.r == 255 && right.r == 0));
}

TEST_F(RenderPicture, StencilMaskShowsTheMaskedQuadOnlyInsideTheMask) {
  auto writer = MakeQuadNode(-1, -1, 0, 1);
  auto writes = std::make_shared<JEX_MaskFunc>();
  writes->SetValue(1);
  writes->SetMode(1);
  writer->SetMaskFunc(writes);
  auto masked = MakeQuadNode(-1, -1, 1, 1, {1, 0, 0, 1});
  auto tested = std::make_shared<JEX_MaskFunc>();
  tested->SetValue(2);
  tested->SetMode(1);
  masked->SetMaskFunc(tested);
  auto scene = SceneWithRoot(ChainUnderRoot({writer, masked}));
  auto invert = std::make_shared<JEX_MaskInvertFunc>();
  invert->SetValue(1);
  scene->SetMaskInvertFunc(invert);
  ShowInLayer(m_viewport, 0, scene);
  DrawFrame();
  ExpectAt(16, 32, {255, 0, 0}, "inside the mask");
  ExpectAt(48, 32, {0, 0, 0}, "outside the mask");
}

}  // namespace
