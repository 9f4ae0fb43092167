// The picture tests' fixture: the render engine drawing scenes built in code into a small test window through
// the OpenGL back-end, or the Direct3D one, on llvmpipe; the presented picture is read back at chosen pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/config.h"
#include "core/data_directory.h"
#include "core/logger.h"
#include "platform/gl/gl_device.h"
#include "render/api/graphics.h"
#include "scene/camera.h"
#include "tests/gl/test_window.h"
#include "tests/render_engine/render_fixture.h"

struct Rgb {
  int r, g, b;
};

class PictureFixture : public ::testing::Test {
 protected:
  static constexpr int kSize = 64;

  explicit PictureFixture(bool direct3d = false) : m_direct3d(direct3d) {}

  void SetUp() override {
    platform::gl::ResetInjections();
    platform::gl::InjectSampleCounts(std::vector<int>{});
    m_config.useDirectX = m_direct3d;
    // A test may start the fixture again for the other back-end: the old objects go before their successors come.
    m_window.reset();
    m_surface.reset();
    m_logger.reset();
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

  // One frame of the window as the engine's frame loop draws it (a window where no scene was drawn is cleared
  // with its clear colour); keeps the presented picture.
  void DrawFrame() {
    JEX_IGraphics& gl = *m_engine->GetGraphics();
    ASSERT_EQ(gl.BeginRenderWindow(m_window.get(), m_window.get()), 1);
    gl.BeginScene();
    m_drawn = m_engine->DrawFrame(*m_window, m_viewport, 0);
    if (m_drawn == 0) {
      const float colour[3] = {m_window->clearRed.Get(), m_window->clearGreen.Get(), m_window->clearBlue.Get()};
      gl.Clear(colour);
    }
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
  // A quad made while the configuration names the back-end under test, so its triangles are wound for it.
  static std::shared_ptr<JEX_Container> Quad(float x0, float y0, float x1, float y1, std::vector<float> rgba = {}) {
    return MakeQuadNode(x0, y0, x1, y1, std::move(rgba));
  }
  // A perspective camera at its default place (0, 0, -1) looking down -z; the quads lie at z <= -2.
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
  // Gives the scene the camera as its active one.
  static void UseCamera(JEX_Scene& scene, const std::shared_ptr<JEX_Camera>& camera) {
    scene.AddCamera(camera);
    scene.SetActiveCameraIndexFunc(std::make_shared<JEX_ActiveCameraIndexFunc>());
  }

  bool m_direct3d;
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

// The OpenGL back-end.
class RenderPicture : public PictureFixture {};

// Each test once per back-end: false OpenGL, true Direct3D.
class BothBackEnds : public PictureFixture, public ::testing::WithParamInterface<bool> {
 protected:
  BothBackEnds() : PictureFixture(GetParam()) {}
};
