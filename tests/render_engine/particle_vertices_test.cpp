// Particles that build their own vertices: the billboard turn toward the camera, the three builders with their
// corner order, turns and colours, and the draw call that hands the arrays to the back-end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/config.h"
#include "render/engine/particle_system.h"
#include "render/record/recording_graphics.h"
#include "scene/camera.h"
#include "text/particle.h"

namespace {

// Row-vector direction through the upper 3x3 of the matrix.
JEX_Vector3 Through(const JEX_Vector3& v, const JEX_Matrix4& m) {
  return {v.x * m.m[0] + v.y * m.m[4] + v.z * m.m[8], v.x * m.m[1] + v.y * m.m[5] + v.z * m.m[9],
          v.x * m.m[2] + v.y * m.m[6] + v.z * m.m[10]};
}
JEX_Vector3 Row(const JEX_Matrix4& m, int row) { return {m.m[row * 4], m.m[row * 4 + 1], m.m[row * 4 + 2]}; }

// A system of the settings with `count` particles emitted at the origin in its first update, none later.
std::shared_ptr<JEX_Particle> System(int32_t worldSpace, int32_t billboard, int32_t count = 1) {
  auto system = std::make_shared<JEX_Particle>();
  auto& p = system->Parameters();
  p.count = count;
  p.emissionRate = 1000.0f * static_cast<float>(count);
  p.life = 10.0f;
  p.startHalfWidth = p.endHalfWidth = 1.0f;
  p.startHalfHeight = p.endHalfHeight = 2.0f;
  system->Settings().worldSpace = worldSpace;
  system->Settings().billboard = billboard;
  system->Settings().vertexArray = 1;
  return system;
}

std::shared_ptr<JEX_Camera> Camera(const JEX_Vector3& rotation) {
  auto camera = std::make_shared<JEX_Camera>();
  camera->SetProjectionKind(kProjectionPerspective);
  camera->SetFieldOfView(60.0f);
  camera->SetNear(0.5f);
  camera->SetFar(100.0f);
  camera->SetAspect(1.0f);
  camera->SetPosition({1.0f, 2.0f, 3.0f});
  camera->SetRotation(rotation);
  camera->RebuildMatrices();
  return camera;
}

class ParticleVertices : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { m_config.useDirectX = GetParam(); }
  void TearDown() override { SharedParticleLinks().count = 0; }

  // One update at the world matrix, then the draw that builds the vertices.
  void UpdateAndDraw(const std::shared_ptr<JEX_Particle>& system, const JEX_Matrix4& world,
                     const std::shared_ptr<JEX_Camera>& camera, float alpha = 1.0f) {
    UpdateParticles(*system, world, camera, 0.02);
    DrawParticles(system, m_record, alpha);
  }
  ParticleState& OnlyParticle(JEX_Particle& system) {
    JEX_ParticleSimulation& sim = SimulationOf(system);
    EXPECT_EQ(sim.live.size(), 1u);
    return sim.particles[sim.live.front()];
  }
  static JEX_Vector3 Vertex(int particle, int vertex) {
    const float* p = SharedParticleStates().positions + (particle * kParticleVertices + vertex) * 3;
    return {p[0], p[1], p[2]};
  }
  static void ExpectVertices(int particle, const JEX_Vector3 (&expected)[kParticleVertices]) {
    for (int v = 0; v < kParticleVertices; ++v) {
      const JEX_Vector3 got = Vertex(particle, v);
      EXPECT_NEAR(got.x, expected[v].x, 1e-4f) << "vertex " << v;
      EXPECT_NEAR(got.y, expected[v].y, 1e-4f) << "vertex " << v;
      EXPECT_NEAR(got.z, expected[v].z, 1e-4f) << "vertex " << v;
    }
  }

  JEX_Config m_config;
  JEX_RecordingGraphics m_record;
};

TEST_P(ParticleVertices, BillboardFacesTheCameraAndStandsUprightInItsPicture) {
  const JEX_Vector3 rotations[] = {{0, 0, 0},      {0, 90, 0},  {30, 40, 0},  {-20, 130, 15},
                                   {10, -60, 30},  {45, 0, 0},  {0, 0, 70},   {-80, 20, -40}};
  for (const JEX_Vector3& rotation : rotations) {
    auto camera = Camera(rotation);
    auto system = System(1, 1);
    UpdateAndDraw(system, JEX_Matrix4::Identity(), camera);
    const JEX_Matrix4& frame = SharedParticleLinks().billboard;
    const JEX_Matrix4& view = camera->GetViewMatrix();
    const JEX_Vector3 normal = Through(Row(frame, 2), view);
    const JEX_Vector3 up = Through(Row(frame, 1), view);
    const JEX_Vector3 right = Through(Row(frame, 0), view);
    SCOPED_TRACE(::testing::Message() << "camera rotation " << rotation.x << ", " << rotation.y << ", "
                                      << rotation.z);
    // The quad's plane holds the picture's x and y: its normal runs along the line of sight.
    EXPECT_NEAR(normal.x, 0.0f, 1e-4f);
    EXPECT_NEAR(normal.y, 0.0f, 1e-4f);
    // Its top is up and its right is right on the screen.
    EXPECT_NEAR(up.x, 0.0f, 1e-4f);
    EXPECT_GT(up.y, 0.99f);
    EXPECT_GT(right.x, 0.99f);
  }
}

TEST_P(ParticleVertices, BuildersPlaceTheSixCornersOfEachMode) {
  auto camera = Camera({30, 40, 0});
  // Flat, unturned: A, C, D, A, D, B around the position.
  auto flat = System(0, 0);
  UpdateAndDraw(flat, JEX_Matrix4::Identity(), camera);
  const JEX_Vector3 at = OnlyParticle(*flat).position;
  const auto around = [&at](float x, float y) { return JEX_Vector3{at.x + x, at.y + y, at.z}; };
  ExpectVertices(0, {around(-1, 2), around(-1, -2), around(1, -2), around(-1, 2), around(1, -2), around(1, 2)});

  // Flat and turned by 90 degrees about the particle's own position: (x, y) becomes (-y, x).
  auto turned = System(0, 0);
  turned->Parameters().startRotation = 90.0f;
  UpdateAndDraw(turned, JEX_Matrix4::Identity(), camera);
  const JEX_Vector3 at2 = OnlyParticle(*turned).position;
  const auto turnedAround = [&at2](float x, float y) { return JEX_Vector3{at2.x - y, at2.y + x, at2.z}; };
  ExpectVertices(0, {turnedAround(-1, 2), turnedAround(-1, -2), turnedAround(1, -2), turnedAround(-1, 2),
                     turnedAround(1, -2), turnedAround(1, 2)});

  // Camera-facing in world space: each corner through the billboard frame, then at the position.
  auto facing = System(1, 1);
  UpdateAndDraw(facing, JEX_Matrix4::Identity(), camera);
  const JEX_Matrix4 frame = SharedParticleLinks().billboard;
  const JEX_Vector3 at3 = OnlyParticle(*facing).position;
  const auto framed = [&](float x, float y, float scale, const JEX_Vector3& centre) {
    const JEX_Vector3 k = Through({x * scale, y * scale, 0.0f}, frame);
    return JEX_Vector3{centre.x + k.x, centre.y + k.y, centre.z + k.z};
  };
  ExpectVertices(0, {framed(-1, 2, 1, at3), framed(-1, -2, 1, at3), framed(1, -2, 1, at3), framed(-1, 2, 1, at3),
                     framed(1, -2, 1, at3), framed(1, 2, 1, at3)});

  // Camera-facing in the container's space: the position through the container's world matrix and the corners
  // scaled by it, so the arrays land where the back-ends' own quads do.
  JEX_Matrix4 world = JEX_Matrix4::Identity();
  world.Scale({3.0f, 3.0f, 3.0f});
  world.SetTranslation(5.0f, -1.0f, 2.0f);
  auto scaled = System(0, 1);
  UpdateAndDraw(scaled, world, camera);
  ASSERT_EQ(SharedParticleLinks().billboardMode, 1);
  JEX_Vector3 placed;
  TransformPoint(placed, world, OnlyParticle(*scaled).position);
  ExpectVertices(0, {framed(-1, 2, 3, placed), framed(-1, -2, 3, placed), framed(1, -2, 3, placed),
                     framed(-1, 2, 3, placed), framed(1, -2, 3, placed), framed(1, 2, 3, placed)});
}

TEST_P(ParticleVertices, ColoursComeFromTheLifeTablesAndTheArraysGoToTheBackEnd) {
  auto system = System(0, 0, 2);
  // Orange all life long at one half alpha.
  std::vector<uint8_t> colours;
  for (size_t i = 0; i < JEX_Particle::kColourTableEntries; ++i) colours.insert(colours.end(), {255, 128, 0});
  ASSERT_TRUE(system->LoadColourTable(colours));
  const auto alphaTable = [](float value) {
    std::vector<uint8_t> bytes(sizeof value * JEX_Particle::kAlphaTableSize);
    for (size_t i = 0; i < JEX_Particle::kAlphaTableSize; ++i) std::memcpy(&bytes[i * sizeof value], &value, sizeof value);
    return bytes;
  };
  ASSERT_TRUE(system->LoadAlphaTable(alphaTable(0.5f)));
  UpdateAndDraw(system, JEX_Matrix4::Identity(), nullptr, 0.8f);
  ASSERT_EQ(SharedParticleLinks().count, 2);
  for (int v = 0; v < 2 * kParticleVertices; ++v) {
    const uint8_t* c = SharedParticleColours().colours + v * 4;
    EXPECT_EQ(c[0], 255);
    EXPECT_EQ(c[1], 128);
    EXPECT_EQ(c[2], 0);
    EXPECT_EQ(c[3], 102) << "0.5 x 0.8 x 255, truncated";
  }
  // A table entry above 1 is clamped to opaque instead of wrapping around.
  ASSERT_TRUE(system->LoadAlphaTable(alphaTable(3.0f)));
  DrawParticles(system, m_record, 1.0f);
  EXPECT_EQ(SharedParticleColours().colours[3], 255);

  const float expected[kParticleVertices * 2] = {0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1};
  for (int particle : {0, kMaxParticles - 1}) {
    const float* t = SharedParticleTexCoords().coordinates + particle * kParticleVertices * 2;
    for (int i = 0; i < kParticleVertices * 2; ++i) EXPECT_EQ(t[i], expected[i]) << particle << " " << i;
  }
  // The arrays are drawn by the back-end in one call; the back-end builds no quads of its own.
  EXPECT_EQ(m_record.CountOf("DrawParticles"), 2u);
  EXPECT_EQ(m_record.CountOf("DrawParticleQuads"), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothConventions, ParticleVertices, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Direct3D") : std::string("OpenGL");
                         });

}  // namespace
