// The real render engine drawing built scenes through the back-end its configuration names: the default setting
// (USEDIRECTX on) must draw through Direct3D, and both settings must give the same pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/random15.h"
#include "core/data_directory.h"
#include "core/logger.h"
#include "platform/d3d9/d3d9.h"
#include "platform/gl/gl_device.h"
#include "render/api/graphics.h"
#include "render/engine/particle_system.h"
#include "scene/camera.h"
#include "scene/clipper.h"
#include "tests/d3d/both_picture.h"
#include "tests/gl/test_window.h"
#include "tests/render_engine/render_fixture.h"
#include "text/particle.h"

namespace {

// Each case runs once per USEDIRECTX setting; the scene is built after the setting is made, because mesh data and
// cameras are prepared for the back-end in use.
class EnginePicture : public ::testing::TestWithParam<bool> {
 protected:
  static constexpr int kSize = 64;

  void SetUp() override {
    platform::gl::ResetInjections();
    platform::d3d9::ResetInjections();
    platform::gl::InjectSampleCounts(std::vector<int>{});
    m_config.useDirectX = GetParam();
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
    platform::d3d9::ResetInjections();
  }

  // One frame as the engine's frame loop draws it: the window begun, the viewport drawn, the frame presented.
  void DrawFrame() {
    JEX_IGraphics& graphics = *m_engine->GetGraphics();
    ASSERT_EQ(graphics.BeginRenderWindow(m_window.get(), m_window.get()), 1);
    graphics.BeginScene();
    m_engine->DrawFrame(*m_window, m_viewport, 0);
    graphics.EndScene();
    ASSERT_EQ(graphics.Present(m_window->deviceContext), 1);
    ASSERT_TRUE(m_surface->ReadSurface(&m_frame, &m_width, &m_height));
  }
  Rgb At(int x, int y) const {
    const uint32_t p = m_frame[static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x)];
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
  }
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
};

TEST_P(EnginePicture, TheSettingChoosesTheBackEnd) {
  EXPECT_EQ(m_engine->GetGraphics()->IsDirect3D(0), GetParam() ? 1 : 0);
}

TEST_P(EnginePicture, PerspectiveSceneWithDepthSortedTransparency) {
  // Sibling order near first: only the depth sort puts the far red quad under the near green one. The near quad
  // covers the upper right only, so a turned or mirrored picture shows.
  auto nearGreen = MakeQuadNode(0.0f, 0.0f, 0.6f, 0.6f, {0, 1, 0, 0.5f});
  nearGreen->GetTransformation()->SetTranslation({0, 0, -2});
  auto farRed = MakeQuadNode(-4, -4, 4, 4, {1, 0, 0, 0.5f});
  farRed->GetTransformation()->SetTranslation({0, 0, -4});
  auto scene = SceneWithRoot(ChainUnderRoot({nearGreen, farRed}));
  scene->AddCamera(MakeCamera());
  scene->SetActiveCameraIndexFunc(std::make_shared<JEX_ActiveCameraIndexFunc>());
  ShowInLayer(m_viewport, 0, scene);
  DrawFrame();
  EXPECT_TRUE(Near(At(40, 24), {64, 128, 0})) << "green over red, upper right";
  EXPECT_TRUE(Near(At(24, 40), {128, 0, 0})) << "red alone, lower left";
  EXPECT_TRUE(Near(At(2, 2), {128, 0, 0})) << "red alone, corner";
}

TEST_P(EnginePicture, StencilMaskShowsTheMaskedQuadOnlyInsideTheMask) {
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
  EXPECT_TRUE(Near(At(16, 32), {255, 0, 0})) << "inside the mask";
  EXPECT_TRUE(Near(At(48, 32), {0, 0, 0})) << "outside the mask";
}

TEST_P(EnginePicture, ClipPlaneKeepsTheSameHalfInBothBackEnds) {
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
  // Which half stays follows the plane, not the back-end.
  EXPECT_EQ(left.r, 0);
  EXPECT_EQ(right.r, 255);
}

// A seeded fountain of yellow camera-facing quads in world space, seen by a camera turned aside, drawn for a third of
// a second. Returns the picture and the window pixels of the drawn particles' centres.
struct FountainPicture {
  std::vector<uint32_t> frame;
  std::vector<std::pair<int, int>> centres;
};

class FountainScene : public EnginePicture {
 protected:
  FountainPicture Draw(int32_t vertexArray) {
    SeedRandom15(2026);
    auto system = std::make_shared<JEX_Particle>();
    auto& p = system->Parameters();
    p.count = 60;
    p.emissionRate = 90.0f;
    p.life = 2.0f;
    p.speed = 4.0f;
    p.polarSpread = 25.0f;
    p.azimuthSpread = 360.0f;
    p.emitterTiltZ = 180.0f;  // the spray leaves upward
    p.gravity = 0.1f;  // per step: the velocity of a step falls by gravity x step
    p.startHalfWidth = p.endHalfWidth = 0.12f;
    p.startHalfHeight = p.endHalfHeight = 0.12f;
    auto& s = system->Settings();
    s.worldSpace = 1;
    s.billboard = 1;
    s.vertexArray = vertexArray;
    std::vector<uint8_t> yellow(3 * JEX_Particle::kColourTableEntries, 0);
    for (size_t i = 0; i < JEX_Particle::kColourTableEntries; ++i) yellow[3 * i] = yellow[3 * i + 1] = 255;
    EXPECT_TRUE(system->LoadColourTable(yellow));
    std::vector<uint8_t> opaque(4 * JEX_Particle::kAlphaTableSize);
    for (size_t i = 0; i < JEX_Particle::kAlphaTableSize; ++i) {
      const float one = 1.0f;
      std::memcpy(opaque.data() + 4 * i, &one, sizeof one);
    }
    EXPECT_TRUE(system->LoadAlphaTable(opaque));
    auto emitter = std::make_shared<JEX_Container>();
    emitter->SetDrawable(system);
    auto place = std::make_shared<JEX_TransformationFGL>();
    place->SetTranslation({-1.0f, -1.5f, -4.0f});
    emitter->SetTransformation(place);
    auto scene = SceneWithRoot(ChainUnderRoot({emitter}));
    auto camera = MakeCamera();
    camera->SetRotation({0.0f, 15.0f, 0.0f});
    scene->AddCamera(camera);
    scene->SetActiveCameraIndexFunc(std::make_shared<JEX_ActiveCameraIndexFunc>());
    ShowInLayer(m_viewport, 0, scene);
    for (int i = 0; i < 20; ++i) DrawFrame();  // a third of a second
    FountainPicture picture;
    picture.frame = m_frame;
    // The centres where the last frame drew them: world positions through the camera.
    const JEX_Matrix4& toClip = camera->GetViewProjectionMatrix();
    const ParticleLinkPool& pool = SharedParticleLinks();
    for (int32_t i = 0; i < pool.count; ++i) {
      const JEX_Vector3& w = pool.links[i].particle->position;
      const float* m = toClip.m;
      const float x = w.x * m[0] + w.y * m[4] + w.z * m[8] + m[12];
      const float y = w.x * m[1] + w.y * m[5] + w.z * m[9] + m[13];
      const float h = w.x * m[3] + w.y * m[7] + w.z * m[11] + m[15];
      if (!(h > 0.0f)) continue;
      picture.centres.emplace_back(static_cast<int>((x / h + 1.0f) / 2.0f * kSize),
                                   static_cast<int>((1.0f - y / h) / 2.0f * kSize));
    }
    m_engine->ReleaseNode(scene);
    m_viewport.ClearLayers();
    return picture;
  }
};

TEST_P(FountainScene, SeededFountainDrawsItsParticlesWhereTheyAreByQuadsAndByArrays) {
  const FountainPicture quads = Draw(0);
  const FountainPicture arrays = Draw(1);
  m_frame = quads.frame;
  int inside = 0;
  for (const auto& [x, y] : quads.centres) {
    if (x < 1 || y < 1 || x >= kSize - 1 || y >= kSize - 1) continue;
    ++inside;
    EXPECT_TRUE(Near(At(x, y), {255, 255, 0})) << "a particle's centre at " << x << ", " << y;
  }
  EXPECT_GT(inside, 10) << "the fountain is in sight";
  EXPECT_TRUE(Near(At(kSize - 3, 2), {0, 0, 0})) << "nothing above and right of the spray";
  // The system's own vertex arrays draw the same picture as the back-end's quads.
  ASSERT_EQ(quads.centres, arrays.centres) << "the same seed gives the same fountain";
  int differing = 0;
  for (size_t i = 0; i < quads.frame.size(); ++i) {
    const uint32_t a = quads.frame[i], b = arrays.frame[i];
    for (int shift : {0, 8, 16}) {
      if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 3) {
        ++differing;
        break;
      }
    }
  }
  EXPECT_LE(differing, 4) << "pixels that differ between quads and arrays";
}

INSTANTIATE_TEST_SUITE_P(BothSettings, FountainScene, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Direct3D") : std::string("OpenGL");
                         });

INSTANTIATE_TEST_SUITE_P(BothSettings, EnginePicture, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Direct3D") : std::string("OpenGL");
                         });

}  // namespace
